/*
 * Builds the quick panel and the settings tabs of the main window and connects them to the page
 * logic of the config namespace. The constructor creates the widgets in a disabled state; Attach
 * then creates the logic objects, loads the saved settings into the controls and enables the
 * whole. User actions go from a control through a lambda to a logic object, which reports back
 * through the view methods near the end, such as StateChanged or DrawerPortsChanged. Handlers test
 * their logic pointer first, as widgets exist before Attach and after Detach. m_loading and
 * m_lookFilling keep programmatic changes from being taken for user input.
 */
#include "gui/function_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

#include "app/controller.h"
#include "base/setting_keys.h"
#include "config/page_settings.h"
#include "config/setting_save.h"
#include "gui/dialogs.h"
#include "gui/pictures.h"
#include "gui/prompts.h"
#include "gui/qt_text.h"

namespace tambo::gui {

namespace {

// The tabs of PageControllerFunctii, in tab order.
enum Tab { kQuick, kEmail, kVat, kLogo, kLook, kDriver, kCif, kMaintenance };

// A picture that acts as a switch.
class ClickableLabel final : public QLabel {
  public:
    // May stay empty; a click then does nothing.
    std::function<void()> clicked;

  protected:
    // Acts on release, and only if the pointer is still inside the label, so a press can be
    // cancelled by dragging away before letting go, as with a normal button.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked) {
            clicked();
        }
    }
};

// The drawer port list is filled again each time it drops down.
class RefillingComboBox final : public QComboBox {
  public:
    // Runs before the popup opens, so the list it shows already holds the refilled entries. May be
    // empty.
    std::function<void()> aboutToShow;
    void showPopup() override {
        if (aboutToShow) {
            aboutToShow();
        }
        QComboBox::showPopup();
    }
};

// The button has no parent yet; the layout it is added to gives it one, and with it an owner. An
// empty icon name leaves the button without a picture. The name becomes the object name, by which
// style sheets and lookups can find the control.
QPushButton* Button(const char* name, const QString& caption, std::string_view icon = {}) {
    auto* button = new QPushButton(caption);
    button->setObjectName(QLatin1String(name));
    if (!icon.empty()) {
        button->setIcon(PictureIcon(icon));
    }
    return button;
}

QCheckBox* Check(const char* name, const QString& caption) {
    auto* box = new QCheckBox(caption);
    box->setObjectName(QLatin1String(name));
    return box;
}

QWidget* Page(const char* name) {
    auto* page = new QWidget;
    page->setObjectName(QLatin1String(name));
    return page;
}

}  // namespace

// The VAT page and the receipt look page both report through a StateChanged with the same
// signature. FunctionPages itself takes the VAT page's calls, so this adapter receives those of
// the look page and passes them to differently named methods. It holds a plain reference and must
// not outlive the pages.
class FunctionPages::LookViewAdapter final : public config::ReceiptLookPageView {
  public:
    explicit LookViewAdapter(FunctionPages& pages) : m_pages(pages) {}
    void StateChanged(config::PageState state) override { m_pages.ShowLookState(state); }
    void LookChanged(const config::ReceiptLook& look) override { m_pages.ShowLook(look); }
    void QualityLabelChanged(const std::string& text) override { m_pages.ShowQualityLabel(text); }
    void ShowMessage(const std::string& text) override { m_pages.ShowMessage(text); }

  private:
    FunctionPages& m_pages;
};

// Creates the widgets only; the logic objects behind them come with Attach. The quick buttons are
// built twice, once for the panel and once for the first tab, with different name suffixes.
FunctionPages::FunctionPages(Prompts& prompts, QWidget* parent) : QWidget(parent), m_prompts(prompts) {
    setObjectName(QStringLiteral("FunctionPages"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* toggle = Button("ButtonSetariRapoarte", QStringLiteral("Setari si Rapoarte"), "icon_settings");
    QObject::connect(toggle, &QPushButton::clicked, this, [this] { ToggleQuickPanel(); });
    auto* top = new QHBoxLayout;
    top->addWidget(toggle);
    top->addStretch(1);
    layout->addLayout(top);

    m_switch = new QStackedWidget;
    // The panel is page 0 of the stack and the tab widget, added further down, is page 1.
    // ToggleQuickPanel and QuickPanelShown depend on these two indexes.
    m_switch->addWidget(BuildQuickPanel());
    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("PageControllerFunctii"));
    auto* quickPage = Page("TabOperatiuniRapide");
    auto* quickLayout = new QVBoxLayout(quickPage);
    quickLayout->addWidget(BuildQuickButtons(true, "Page"));
    quickLayout->addStretch(1);
    // The order of the addTab calls has to match the Tab enum, because PageEntered and the
    // visibility calls below address the tabs by those values.
    m_tabs->addTab(quickPage, QStringLiteral("Operatiuni Rapide"));
    m_tabs->addTab(BuildEmailPage(), QStringLiteral("Rapoarte Email"));
    m_tabs->addTab(BuildVatPage(), QStringLiteral("Cote TVA"));
    // An empty page that holds the place of kLogo. Without it each later tab would move down by
    // one and no longer match its enum value.
    m_tabs->addTab(Page("TabSheet6"), QStringLiteral("Logo"));
    m_tabs->addTab(BuildLookPage(), QStringLiteral("Aspect Bon"));
    m_tabs->addTab(BuildDriverPage(), QStringLiteral("Setari Driver"));
    m_tabs->addTab(BuildCifPage(), QStringLiteral("Setari CIF pe BON"));
    m_tabs->addTab(BuildMaintenancePage(), QStringLiteral("Intretinere"));
    // Hiding a tab keeps its index, unlike removing it, so the enum values of the tabs after it
    // stay valid.
    m_tabs->setTabVisible(kLogo, false);
    m_tabs->setTabVisible(kLook, false);
    m_tabs->setTabVisible(kEmail, true);
    m_tabs->setCurrentIndex(kQuick);
    // Connected after the first tab has been selected, so building the widget does not count as
    // entering a page.
    QObject::connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) { PageEntered(index); });
    m_switch->addWidget(m_tabs);
    layout->addWidget(m_switch, 1);
    BuildCifPanel();
    setEnabled(false);  // nothing to talk to until the controller is there
}

FunctionPages::~FunctionPages() {
    // Takes this object off the controller as its manual CIF view, which would otherwise keep a
    // pointer to a destroyed widget.
    Detach();
}

// Makes one grid of the quick operations. The suffix keeps object names apart between the two
// copies: "ButtonRaportX" becomes "ButtonRaportXPage" on the tab and "ButtonRaportXRapid" on the
// panel. Clicks look at the members at the time of the press, so the same buttons work after
// Attach and do nothing before it.
QWidget* FunctionPages::BuildQuickButtons(bool withDrawer, const char* suffix) {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    const auto name = [suffix](const char* base) { return (std::string(base) + suffix); };
    struct Entry {
        std::string name;
        QString caption;
        std::string_view icon;
        std::function<void()> click;
    };
    std::vector<Entry> entries{
        {name("ButtonRaportX"), QStringLiteral("Raport X"), "icon_report_x",
         [this] {
             if (m_quick) {
                 m_quick->RaportX();
             }
         }},
        {name("ButtonRaportZ"), QStringLiteral("Raport Z"), "icon_report_z",
         [this] {
             if (m_quick) {
                 m_quick->RaportZ();
             }
         }},
        {name("ButtonDepuneNumerar"), QStringLiteral("Depune Numerar"), "icon_cash_in",
         [this] {
             if (m_dialogs) {
                 m_dialogs->Cash(window(), true);
             }
         }},
        {name("ButtonRetrageNumerar"), QStringLiteral("Retrage Numerar"), "icon_cash_out",
         [this] {
             if (m_dialogs) {
                 m_dialogs->Cash(window(), false);
             }
         }},
        {name("ButtonRapoarte"), QStringLiteral("Rapoarte"), "icon_reports",
         [this] {
             if (m_dialogs) {
                 m_dialogs->Reports(window());
             }
         }},
        {name("ButtonExportXML"), QStringLiteral("Export XML"), "icon_export",
         [this] {
             // Neither over a running export nor over the automatic one.
             if (m_dialogs && m_controller && !m_controller->Export().Running() &&
                 !m_controller->AutomaticExportRunning()) {
                 m_dialogs->Export(window());
             }
         }},
    };
    // The copy on the first tab gets the drawer button as a seventh entry; the quick panel is
    // built without it.
    if (withDrawer) {
        entries.push_back(
            {name("ButtonDeschideSertar"), QStringLiteral("Deschide Sertar"), "icon_drawer", [this] {
                 if (m_quick) {
                     m_quick->OpenDrawer();
                 }
             }});
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        auto* button = Button(entries[i].name.c_str(), entries[i].caption, entries[i].icon);
        button->setIconSize(QSize(24, 24));
        button->setMinimumHeight(button->sizeHint().height() * 3 / 2);
        QObject::connect(button, &QPushButton::clicked, this, entries[i].click);
        // The Z buttons are recognised by their caption, so a changed text in the entry above must
        // be changed here too. Both copies end up in m_zButtons, which lets ZButtonsEnabled switch
        // them together.
        if (entries[i].caption == QStringLiteral("Raport Z")) {
            m_zButtons.push_back(button);
        }
        // Four buttons to a row: entry 6, the drawer, lands in row 1, column 2.
        grid->addWidget(button, static_cast<int>(i / 4), static_cast<int>(i % 4));
    }
    // The buttons keep their height; the room left stays below them.
    grid->setRowStretch(grid->rowCount(), 1);
    return box;
}

QWidget* FunctionPages::BuildQuickPanel() {
    auto* panel = Page("Panel_Functii_Rapide");
    auto* layout = new QHBoxLayout(panel);
    layout->addWidget(BuildQuickButtons(false, "Rapid"), 1);
    auto* qr = new QVBoxLayout;
    auto* caption = new QLabel(QStringLiteral("Printare QR"));
    caption->setAlignment(Qt::AlignHCenter);
    qr->addWidget(caption);
    auto* slider = new ClickableLabel;
    slider->setObjectName(QStringLiteral("ImageSliderQr"));
    slider->setMinimumSize(72, 32);
    slider->setCursor(Qt::PointingHandCursor);
    // The click only informs the switch logic. The picture is not changed here but in
    // SliderChanged, when the logic reports the new state.
    slider->clicked = [this] {
        if (m_qr) {
            m_qr->Click();
        }
    };
    // Shows the off picture until Attach passes the saved QR setting to the switch.
    LoadPngResource(slider, config::kQrOffPicture);
    m_qrSlider = slider;
    qr->addWidget(slider, 0, Qt::AlignHCenter);
    qr->addStretch(1);
    layout->addLayout(qr);
    return panel;
}

QWidget* FunctionPages::BuildEmailPage() {
    auto* page = Page("TabSetariEmail");
    auto* layout = new QVBoxLayout(page);
    auto* subjectRow = new QFormLayout;
    m_subject = new QLineEdit;
    m_subject->setObjectName(QStringLiteral("EditSubiectMail"));
    // textChanged also fires when Attach fills in the saved subject, which is why SaveSubject
    // checks m_loading before writing.
    QObject::connect(m_subject, &QLineEdit::textChanged, this,
                     [this](const QString& text) { SaveSubject(text); });
    subjectRow->addRow(QStringLiteral("Subiect mail (ex. Casa 1 Demo SRL)"), m_subject);
    layout->addLayout(subjectRow);
    auto* row = new QHBoxLayout;
    m_destinations = new QListWidget;
    m_destinations->setObjectName(QStringLiteral("EmailListBox"));
    row->addWidget(m_destinations, 1);
    auto* buttons = new QVBoxLayout;
    auto* add = Button("BitBtn18", QStringLiteral("Adauga"), "icon_mail");
    m_destinationChange = Button("BitBtn16", QStringLiteral("Modifica"), "icon_edit");
    m_destinationRemove = Button("BitBtn19", QStringLiteral("Sterge"), "icon_error");
    auto* server = Button("BitBtn21", QStringLiteral("Setari Server Mail"), "icon_settings");
    for (auto* button : {add, m_destinationChange, m_destinationRemove, server}) {
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row, 1);
    // Shared by the change button and a double click on a line. The list holds display lines, so
    // the address has to be taken out of the line's text before it can be edited. The list is
    // refilled only when the dialog returns true.
    const auto change = [this] {
        auto* item = m_destinations->currentItem();
        if (item == nullptr || m_dialogs == nullptr || m_controller == nullptr) {
            return;
        }
        if (m_dialogs->EditDestination(window(), mail::DestinationList::AddressOfLine(Ansi(item->text())))) {
            RefillDestinations();
        }
    };
    // An empty address makes the same dialog serve for adding a destination.
    QObject::connect(add, &QPushButton::clicked, this, [this] {
        if (m_dialogs != nullptr && m_dialogs->EditDestination(window(), std::string())) {
            RefillDestinations();
        }
    });
    QObject::connect(m_destinationChange, &QPushButton::clicked, this, change);
    QObject::connect(m_destinations, &QListWidget::itemDoubleClicked, this, change);
    QObject::connect(m_destinationRemove, &QPushButton::clicked, this, [this] {
        auto* item = m_destinations->currentItem();
        if (item == nullptr || m_controller == nullptr) {
            return;
        }
        auto& list = m_controller->Destinations();
        // The list is saved only if an entry was really removed. The refill below happens either
        // way, so the box shows what the controller's list now holds.
        if (list.Remove(mail::DestinationList::AddressOfLine(Ansi(item->text())))) {
            list.Save();
        }
        RefillDestinations();
    });
    QObject::connect(server, &QPushButton::clicked, this, [this] {
        if (m_dialogs != nullptr) {
            m_dialogs->MailServer(window());
        }
    });
    QObject::connect(m_destinations, &QListWidget::currentRowChanged, this,
                     [this] { UpdateDestinationButtons(); });
    // Nothing is selected yet, so the change and remove buttons start disabled.
    UpdateDestinationButtons();
    return page;
}

// Holds the four VAT boxes and the button that both starts the editing and applies it. Enabling
// and captions are left to StateChanged, and the values to BoxesChanged.
QWidget* FunctionPages::BuildVatPage() {
    auto* page = Page("TabCote");
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    static constexpr std::array<const char*, 4> kNames{"EditCotaA", "EditCotaB", "EditCotaC", "EditCotaD"};
    static constexpr std::array<const char*, 4> kLetters{"A", "B", "C", "D"};
    // Each box shows "-" and stays disabled until the page logic reports the Editing state, so no
    // rate can be typed before that.
    for (size_t i = 0; i < m_vatBoxes.size(); ++i) {
        auto* box = new QLineEdit(QStringLiteral("-"));
        box->setObjectName(QLatin1String(kNames[i]));
        box->setEnabled(false);
        box->setMaximumWidth(box->fontMetrics().averageCharWidth() * 18);
        // textEdited fires for typing but not for setText, so values written by BoxesChanged do
        // not come back to the logic as user input. The box index is captured by value, as the
        // loop variable is gone when the signal arrives.
        QObject::connect(box, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            if (m_vat) {
                m_vat->SetBox(static_cast<int>(i), Ansi(text));
            }
        });
        m_vatBoxes[i] = box;
        form->addRow(QStringLiteral("Cota ") + QLatin1String(kLetters[i]), box);
    }
    layout->addLayout(form);
    m_vatChanges = new QLabel;
    m_vatChanges->setObjectName(QStringLiteral("LabelSchimbariCote"));
    layout->addWidget(m_vatChanges);
    auto* buttons = new QHBoxLayout;
    m_vatRefresh = Button("ButtonRefreshCote", QStringLiteral("Refresh"), "icon_refresh");
    m_vatButton = Button("ButtonModificaCote", QStringLiteral("Modifica"), "icon_edit");
    m_vatButton->setEnabled(false);
    QObject::connect(m_vatRefresh, &QPushButton::clicked, this, [this] {
        if (m_vat) {
            m_vat->Refresh();
        }
    });
    // One button for two actions: its caption is "Modifica" or "Aplica" depending on the state,
    // and ButtonClick in the logic decides which of them applies.
    QObject::connect(m_vatButton, &QPushButton::clicked, this, [this] {
        if (m_vat) {
            m_vat->ButtonClick();
        }
    });
    buttons->addWidget(m_vatRefresh);
    buttons->addWidget(m_vatButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    return page;
}

QWidget* FunctionPages::BuildLookPage() {
    auto* page = Page("TabSetariCasa");
    auto* layout = new QVBoxLayout(page);
    m_qualityLabel = new QLabel(QStringLiteral("Calitatea printului "));
    m_qualityLabel->setObjectName(QStringLiteral("LabelCalitate"));
    layout->addWidget(m_qualityLabel);
    m_quality = new QSlider(Qt::Horizontal);
    m_quality->setObjectName(QStringLiteral("TrackBarCalitate"));
    m_quality->setRange(0, config::kQualityMax);
    // valueChanged fires for setValue as well, so the m_lookFilling check keeps ShowLook from
    // sending the shown quality back as a user's move.
    QObject::connect(m_quality, &QSlider::valueChanged, this, [this](int position) {
        if (m_look && !m_lookFilling) {
            m_look->MoveQuality(position);
        }
    });
    layout->addWidget(m_quality);
    for (size_t i = 0; i < m_lookOptions.size(); ++i) {
        // Object names are numbered from zero, starting with "CheckLook0". The caption is passed
        // with its length, so it need not end in a null character.
        auto* box = Check(("CheckLook" + std::to_string(i)).c_str(),
                          QString::fromUtf8(config::kLookOptionCaptions[i].data(),
                                            static_cast<qsizetype>(config::kLookOptionCaptions[i].size())));
        // clicked comes from the user and is not emitted by setChecked, so these boxes need no
        // m_lookFilling check, unlike the slider above.
        QObject::connect(box, &QCheckBox::clicked, this, [this, i](bool checked) {
            if (m_look) {
                m_look->SetOption(i, checked);
            }
        });
        m_lookOptions[i] = box;
        layout->addWidget(box);
    }
    auto* buttons = new QHBoxLayout;
    auto* refresh = Button("ButtonRefreshAspect", QStringLiteral("Refresh"), "icon_refresh");
    m_lookApply = Button("ButtonAplicaAspect", QStringLiteral("Aplica"), "icon_save");
    m_testReceipt = Button("ButtonBonTest",
                           QString::fromUtf8(config::kTestReceiptCaption.data(),
                                             static_cast<qsizetype>(config::kTestReceiptCaption.size())));
    auto* logo = Button("ButtonIncarcaLogo", QStringLiteral("Incarca LOGO"));
    QObject::connect(refresh, &QPushButton::clicked, this, [this] {
        if (m_look) {
            m_look->Refresh();
        }
    });
    QObject::connect(m_lookApply, &QPushButton::clicked, this, [this] {
        if (m_look) {
            m_look->Apply();
        }
    });
    QObject::connect(m_testReceipt, &QPushButton::clicked, this, [this] {
        if (m_look) {
            m_look->PrintTestReceipt();
        }
    });
    // The look logic is told about a new logo only if the dialog returns true, so a cancelled
    // dialog changes nothing on the page.
    QObject::connect(logo, &QPushButton::clicked, this, [this] {
        if (m_dialogs != nullptr && m_look && m_dialogs->Logo(window())) {
            m_look->LogoLoaded();
        }
    });
    for (auto* button : {refresh, m_lookApply, m_testReceipt, logo}) {
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    // Has to come after the layouts are in place: this shows the test button, and showing a widget
    // that has no parent yet would open it as a window of its own. It also needs the slider, the
    // option boxes and the apply button, all created above.
    ShowLookState(config::PageState::Unknown);
    return page;
}

// Holds the options of the driver itself: autostart, value corrections, receipt file extensions
// and the cash drawer. Apart from autostart, which goes through the hooks, changes are handed to
// m_driverOptions.
QWidget* FunctionPages::BuildDriverPage() {
    auto* page = Page("TabSheet2");
    auto* layout = new QVBoxLayout(page);
    m_autostart = Check("CheckBoxAutoStart", QStringLiteral("Start driver in mod rezident odata cu Windows"));
    m_autoCorrect =
        Check("CheckBoxAutoCorrect", QStringLiteral("Corecteaza Automat Totaluri diferente < 50bani"));
    m_divide = Check("CheckBoxDivide100", QStringLiteral("Valorile citite sunt multiplu de 100"));
    for (auto* box : {m_autostart, m_autoCorrect, m_divide}) {
        layout->addWidget(box);
    }
    QObject::connect(m_autostart, &QCheckBox::clicked, this, [this](bool on) {
        std::string error;
        if (m_hooks.setAutostart && !m_hooks.setAutostart(on, error)) {
            ShowMessage(error);
        }
        // The box is set again from the actual autostart state, so after a failed change it does
        // not go on showing what the user asked for.
        if (m_hooks.autostartEnabled) {
            m_autostart->setChecked(m_hooks.autostartEnabled());
        }
    });
    QObject::connect(m_autoCorrect, &QCheckBox::clicked, this, [this](bool on) {
        std::string error;
        if (m_driverOptions) {
            m_driverOptions->SetAutoCorrectTotal(on, error);
        }
    });
    QObject::connect(m_divide, &QCheckBox::clicked, this, [this](bool on) {
        std::string error;
        if (m_driverOptions) {
            m_driverOptions->SetDivideValuesBy100(on, error);
        }
    });

    auto* masks = new QHBoxLayout;
    masks->addWidget(new QLabel(QStringLiteral("Extensie bonuri")));
    m_masks = new QLineEdit;
    m_masks->setObjectName(QStringLiteral("EditExtensii"));
    m_masks->setToolTip(QStringLiteral("pentru extensii multiple, se foloseste ; ca si separator"));
    m_masks->setPlaceholderText(QStringLiteral("pentru extensii multiple, se foloseste ; ca si separator"));
    // Typing only marks the extensions as changed; nothing is stored until the apply button is
    // pressed. That button starts hidden and is shown or hidden through MasksApplyVisible.
    QObject::connect(m_masks, &QLineEdit::textEdited, this, [this] {
        if (m_driverOptions) {
            m_driverOptions->MasksTyped();
        }
    });
    masks->addWidget(m_masks, 1);
    m_masksApply = Button("ButtonAplicaExtensii", QStringLiteral("Aplica"), "icon_save");
    m_masksApply->setVisible(false);
    QObject::connect(m_masksApply, &QPushButton::clicked, this, [this] {
        std::string error;
        if (m_driverOptions && !m_driverOptions->ApplyMasks(Ansi(m_masks->text()), error)) {
            ShowMessage(error);
        }
    });
    masks->addWidget(m_masksApply);
    layout->addLayout(masks);

    // "UM implicita" is kept but not shown: the unit comes with each line.
    m_defaultUnit = new QLineEdit;
    m_defaultUnit->setObjectName(QStringLiteral("EditUMImplicita"));
    m_defaultUnit->setMaxLength(static_cast<int>(config::kDefaultUnitMaxLength));
    m_defaultUnit->setVisible(false);
    // This signal also fires for the setText in Attach. m_driverOptions already exists at that
    // point, so without the m_loading check the loaded unit would be saved straight back.
    QObject::connect(m_defaultUnit, &QLineEdit::textChanged, this, [this](const QString& text) {
        std::string error;
        if (m_driverOptions && !m_loading) {
            m_driverOptions->SetDefaultUnit(Ansi(text), error);
        }
    });
    layout->addWidget(m_defaultUnit);

    auto* drawer = new QGroupBox;
    auto* drawerLayout = new QHBoxLayout(drawer);
    m_usbDrawer = Check("CheckBoxSertarUsb", QStringLiteral("Sertat USB Conectat"));
    QObject::connect(m_usbDrawer, &QCheckBox::clicked, this, [this](bool on) {
        std::string error;
        if (m_driverOptions) {
            m_driverOptions->SetUsbDrawer(on, error);
        }
    });
    drawerLayout->addWidget(m_usbDrawer);
    auto* portLabel = new QLabel(QStringLiteral("COM Port Sertar"));
    auto* ports = new RefillingComboBox;
    ports->setObjectName(QStringLiteral("ComboPortSertar"));
    ports->setMinimumContentsLength(14);
    // Ports can come and go while the program runs, so the list is read again at each opening. The
    // answer comes back through DrawerPortsChanged.
    ports->aboutToShow = [this] {
        if (m_driverOptions) {
            m_driverOptions->RefreshDrawerPorts();
        }
    };
    // activated is emitted for a choice made by the user, not for setCurrentIndex, so refilling
    // the list does not choose a port by itself.
    QObject::connect(ports, &QComboBox::activated, this, [this](int index) {
        if (m_driverOptions && index >= 0) {
            m_driverOptions->ChooseDrawerPort(Ansi(m_drawerPorts->itemText(index)));
        }
    });
    m_drawerPorts = ports;
    auto* test = Button("ButtonTestSertar", QStringLiteral("Test Sertat"), "icon_drawer");
    auto* open = Button("ButtonDeschideSertarSetari", QStringLiteral("Deschide Sertar"), "icon_drawer");
    // Both buttons run the same drawer test; they differ only in name and caption.
    for (auto* button : {test, open}) {
        QObject::connect(button, &QPushButton::clicked, this, [this] {
            if (m_driverOptions) {
                m_driverOptions->TestDrawer();
            }
        });
    }
    // Kept together so that DrawerControlsVisible can show or hide them at once. They start hidden
    // and appear when the driver options report that they should.
    m_drawerControls = {portLabel, m_drawerPorts, test, open};
    for (auto* control : m_drawerControls) {
        drawerLayout->addWidget(control);
        control->setVisible(false);
    }
    drawerLayout->addStretch(1);
    layout->addWidget(drawer);
    layout->addStretch(1);
    return page;
}

QWidget* FunctionPages::BuildCifPage() {
    auto* page = Page("TabSheet3");
    auto* layout = new QVBoxLayout(page);
    m_allowCif = Check("CheckBoxCifManual",
                       QStringLiteral("Permite setare manuala CIF client pe urmatorul bon fiscal"));
    // The logic decides whether the permission can be stored; a failure is shown to the user with
    // the text it returns.
    QObject::connect(m_allowCif, &QCheckBox::clicked, this, [this](bool on) {
        std::string error;
        if (m_controller && !m_controller->ManualCif().SetAllowed(on, error)) {
            ShowMessage(error);
        }
    });
    layout->addWidget(m_allowCif);
    m_replaceCif = Check("CheckBoxInlocuiesteCif",
                         QStringLiteral("Inlocuieste automat CIF pe bon trimis ca text publicitar"));
    QObject::connect(m_replaceCif, &QCheckBox::clicked, this, [this](bool on) {
        std::string error;
        if (m_controller && !m_controller->ManualCif().SetReplaceOldCif(on, error)) {
            ShowMessage(error);
        }
    });
    layout->addWidget(m_replaceCif);
    m_replacePanel = new QWidget;
    m_replacePanel->setObjectName(QStringLiteral("PanelInlocuireCif"));
    auto* replace = new QHBoxLayout(m_replacePanel);
    replace->addWidget(new QLabel(QStringLiteral("Pe linia publicitara cu CIF exista textul :")));
    m_replaceText = new QLineEdit;
    m_replaceText->setObjectName(QStringLiteral("EditTextCif"));
    m_replaceText->setPlaceholderText(QStringLiteral("ex. CUI sau CIF"));
    // The logic returns the text it has kept, which can differ from what was typed. The box is
    // rewritten only in that case, and the cursor is put back because setText moves it to the end.
    // Since setText does not emit textEdited, the correction does not call this handler again.
    QObject::connect(m_replaceText, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!m_controller) {
            return;
        }
        std::string error;
        const QString kept = Q(m_controller->ManualCif().SetReplaceText(Ansi(text), error));
        if (kept != text) {
            const int at = m_replaceText->cursorPosition();
            m_replaceText->setText(kept);
            m_replaceText->setCursorPosition(at);
        }
    });
    replace->addWidget(m_replaceText, 1);
    // Hidden until the CIF logic asks for it through ReplacePanelVisible.
    m_replacePanel->setVisible(false);
    layout->addWidget(m_replacePanel);
    layout->addStretch(1);
    return page;
}

QWidget* FunctionPages::BuildMaintenancePage() {
    auto* page = Page("TabSheet4");
    auto* layout = new QVBoxLayout(page);
    m_clearArticles =
        Button("ButtonGolireArticole", QStringLiteral("Golire articole din casa"), "icon_refresh");
    // The page does not disable the button itself; the clearing logic does so through
    // ButtonEnabled.
    QObject::connect(m_clearArticles, &QPushButton::clicked, this, [this] {
        if (m_clearing) {
            m_clearing->Start();
        }
    });
    auto* row = new QHBoxLayout;
    row->addWidget(m_clearArticles);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
    return page;
}

// Builds the row for a CIF to print on the next receipt. It is not added to this widget's own
// layout, and starts hidden until CifPanelVisible shows it.
void FunctionPages::BuildCifPanel() {
    m_cifPanel = new QWidget;
    m_cifPanel->setObjectName(QStringLiteral("Panel_Cif_Manual"));
    auto* layout = new QHBoxLayout(m_cifPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("CIF de listat pe urmatorul bon fiscal")));
    m_cifBox = new QLineEdit;
    m_cifBox->setObjectName(QStringLiteral("EditCif"));
    m_cifBox->setMaxLength(static_cast<int>(config::kCifMaxLength));
    // Only typing reaches the logic, so a text set by CifBoxChanged does not return as new input.
    QObject::connect(m_cifBox, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_controller) {
            m_controller->ManualCif().CifTyped(Ansi(text));
        }
    });
    layout->addWidget(m_cifBox);
    m_cifButton = Button("ButtonAplicaCif", QStringLiteral("Aplica"));
    m_cifButton->setVisible(false);
    QObject::connect(m_cifButton, &QPushButton::clicked, this, [this] {
        if (m_controller) {
            m_controller->ManualCif().ApplyClick();
        }
    });
    layout->addWidget(m_cifButton);
    layout->addStretch(1);
    m_cifPanel->setVisible(false);
}

// Connects the finished widgets to the controller. The logic objects are created first, then the
// controls are filled, and the widget is enabled last. Controller, settings and dialogs are kept
// as plain pointers, so they must stay alive until Detach.
void FunctionPages::Attach(app::Controller& controller, base::Settings& settings, Dialogs* dialogs,
                           Hooks hooks) {
    m_controller = &controller;
    m_settings = &settings;
    m_dialogs = dialogs;
    m_hooks = std::move(hooks);
    // One context serves the quick operations, the VAT page, the look page and the article
    // clearing, so they share the same link and loop.
    const receipt::CommandThreadContext context{
        controller.Link(), controller.Loop(), controller.UserCommandHooks(), {}};
    m_quick = std::make_unique<config::QuickOperations>(context, settings, *this);
    m_vat = std::make_unique<config::VatRatesPage>(context, *this);
    // The adapter has to exist before the look page, which is given a reference to it.
    m_lookView = std::make_unique<LookViewAdapter>(*this);
    m_look = std::make_unique<config::ReceiptLookPage>(context, *m_lookView);
    m_driverOptions = std::make_unique<config::DriverOptions>(settings, *this);
    m_qr = std::make_unique<config::QrSwitch>(settings, *this);
    m_clearing = std::make_unique<config::ArticleClearing>(context, controller, *this);
    // Registered before ManualCif().Load further down, so that a change reported during the load
    // already has a view to go to.
    controller.SetManualCifView(this);

    config::PageSettings loaded;
    std::string error;
    config::LoadPageSettings(settings, controller.Log().AppFolder(), loaded, error);
    // Guards the two boxes connected to textChanged, the subject and the default unit, which would
    // otherwise write the loaded values back to the settings. The other text boxes listen to
    // textEdited and the check boxes to clicked, neither of which fires for the calls below.
    m_loading = true;
    m_masks->setText(Q(loaded.masks));
    m_subject->setText(Q(loaded.emailSubject));
    m_defaultUnit->setText(Q(loaded.defaultUnit));
    m_replaceText->setText(Q(loaded.cifTextToFind));
    m_autoCorrect->setChecked(loaded.autoCorrectTotal);
    m_divide->setChecked(loaded.divideValuesBy100);
    m_usbDrawer->setChecked(loaded.usbDrawer);
    m_allowCif->setChecked(loaded.manualCif);
    m_replaceCif->setChecked(loaded.replaceOldCif);
    // Without the hook the box is shown unchecked.
    m_autostart->setChecked(m_hooks.autostartEnabled && m_hooks.autostartEnabled());
    // The controls hold their loaded values by now; this hands the same settings to the logic, so
    // that both sides start from one state.
    m_driverOptions->Load(loaded);
    controller.ManualCif().Load(loaded);
    std::string qrError;
    m_qr->SetQrPrinting(loaded.printQr, qrError);
    m_loading = false;
    RefillDestinations();
    setEnabled(true);
}

// Reverses Attach and may be called more than once, as the destructor calls it again. The
// controller forgets the view first, so it cannot report to pages that are being taken apart. The
// cleared pointers then turn the handlers that test them into no-ops.
void FunctionPages::Detach() {
    if (m_controller != nullptr) {
        m_controller->SetManualCifView(nullptr);
    }
    m_clearing.reset();
    m_qr.reset();
    m_driverOptions.reset();
    // The look page goes before the adapter it holds a reference to.
    m_look.reset();
    m_lookView.reset();
    m_vat.reset();
    m_quick.reset();
    m_controller = nullptr;
    m_settings = nullptr;
    m_dialogs = nullptr;
}

// Switches between the quick panel and the tabs. Opening the tabs goes back to the first one, so a
// page left open earlier does not reappear, and choosing it again runs its PageEntered step
// afresh.
void FunctionPages::ToggleQuickPanel() {
    const bool toTabs = m_switch->currentIndex() == 0;
    m_switch->setCurrentIndex(toTabs ? 1 : 0);
    if (toTabs) {
        m_tabs->setCurrentIndex(kQuick);
    }
}

// Selects the first tab without changing whether the panel or the tabs are on top.
void FunctionPages::ShowFirstPage() {
    m_tabs->setCurrentIndex(kQuick);
}

bool FunctionPages::QuickPanelShown() const {
    return m_switch->currentIndex() == 0;
}

// Gives a page the chance to bring its data up to date when its tab is opened: the VAT and look
// pages through Enter, the driver page by reading the drawer ports. Tabs without such a step are
// ignored, and so are calls made while nothing is attached.
void FunctionPages::PageEntered(int index) {
    if (index == kVat && m_vat) {
        m_vat->Enter();
    } else if (index == kLook && m_look) {
        m_look->Enter();
    } else if (index == kDriver && m_driverOptions) {
        m_driverOptions->RefreshDrawerPorts();
    }
}

// Runs at each change of the text, so the subject needs no apply button. Nothing is written while
// Attach fills the box or when no settings are attached.
void FunctionPages::SaveSubject(const QString& text) {
    if (m_loading || m_settings == nullptr) {
        return;
    }
    std::string error;
    config::SaveSetting(*m_settings, base::keys::kEMailSubject, Ansi(text), error);
}

// Rebuilds the list from the controller and keeps the selected position where it can. The row has
// to be read first, because clear drops the selection.
void FunctionPages::RefillDestinations() {
    const int row = m_destinations->currentRow();
    m_destinations->clear();
    if (m_controller != nullptr) {
        for (const auto& line : m_controller->Destinations().DisplayLines()) {
            m_destinations->addItem(Q(line));
        }
    }
    // Limits the old row to the last line left. If the last of three lines is removed, row 2
    // becomes min(2, 1) = 1. An empty list gives -1, which means no selection, and a list that had
    // no selection before stays without one.
    m_destinations->setCurrentRow(std::min(row, m_destinations->count() - 1));
    UpdateDestinationButtons();
}

// Change and remove need a selected line. Called for each change of row and again after a refill,
// which may end without a selection.
void FunctionPages::UpdateDestinationButtons() {
    const bool selected = m_destinations->currentItem() != nullptr;
    m_destinationChange->setEnabled(selected);
    m_destinationRemove->setEnabled(selected);
}

// Switches the Z button of the quick panel and the one on the first tab together, so neither can
// start a report while the other is blocked.
void FunctionPages::ZButtonsEnabled(bool enabled) {
    for (auto* button : m_zButtons) {
        button->setEnabled(enabled);
    }
}

// Reports of the VAT page; those of the look page arrive at ShowLookState through the adapter. The
// boxes can be edited only in the Editing state. The button is off while the state is Unknown, as
// there are no rates to change yet.
void FunctionPages::StateChanged(config::PageState state) {
    for (auto* box : m_vatBoxes) {
        box->setEnabled(state == config::PageState::Editing);
    }
    m_vatButton->setText(state == config::PageState::Editing ? QStringLiteral("Aplica")
                                                             : QStringLiteral("Modifica"));
    m_vatButton->setEnabled(state != config::PageState::Unknown);
    // The line is empty in any state other than Read and Editing.
    m_vatChanges->setText(
        state == config::PageState::Read      ? QStringLiteral("Cotele citite din casa de marcat")
        : state == config::PageState::Editing ? QStringLiteral("Modificati cotele si apasati Aplica")
                                              : QString());
}

void FunctionPages::BoxesChanged(const std::array<std::string, 4>& boxes) {
    for (size_t i = 0; i < boxes.size(); ++i) {
        m_vatBoxes[i]->setText(Q(boxes[i]));
    }
}

// An index outside 0 to 3 is ignored. Selecting the whole text lets the next key replace the value
// at once.
void FunctionPages::FocusBox(int index) {
    if (index >= 0 && index < static_cast<int>(m_vatBoxes.size())) {
        m_vatBoxes[static_cast<size_t>(index)]->setFocus();
        m_vatBoxes[static_cast<size_t>(index)]->selectAll();
    }
}

// The slider and the options can be used in any state but Unknown. The apply and test buttons take
// turns: with changes being edited only apply is visible, otherwise only the test receipt is.
void FunctionPages::ShowLookState(config::PageState state) {
    const bool enabled = state != config::PageState::Unknown;
    m_quality->setEnabled(enabled);
    for (auto* box : m_lookOptions) {
        box->setEnabled(enabled);
    }
    m_lookApply->setVisible(state == config::PageState::Editing);
    m_testReceipt->setVisible(state != config::PageState::Editing);
}

void FunctionPages::ShowLook(const config::ReceiptLook& look) {
    // Marks the slider's change as coming from the program, so its handler does not pass it on to
    // MoveQuality. The flag has to be cleared again at the end, or later moves by the user would
    // be dropped.
    m_lookFilling = true;
    m_quality->setValue(look.quality);
    for (size_t i = 0; i < m_lookOptions.size(); ++i) {
        m_lookOptions[i]->setChecked(look.options[i]);
    }
    m_lookFilling = false;
}

void FunctionPages::ShowQualityLabel(const std::string& text) {
    m_qualityLabel->setText(Q(text));
}

void FunctionPages::MasksApplyVisible(bool visible) {
    m_masksApply->setVisible(visible);
}

void FunctionPages::DrawerControlsVisible(bool visible) {
    for (auto* control : m_drawerControls) {
        control->setVisible(visible);
    }
}

// Fills the list from scratch and selects the given port. If that port is not among the entries,
// findText gives -1 and the box shows no selection, rather than another port by mistake.
void FunctionPages::DrawerPortsChanged(const std::vector<std::string>& ports, const std::string& selected) {
    m_drawerPorts->clear();
    for (const auto& port : ports) {
        m_drawerPorts->addItem(Q(port));
    }
    m_drawerPorts->setCurrentIndex(m_drawerPorts->findText(Q(selected)));
}

// Called by the QR switch, so picture and tooltip change together and follow its state rather than
// the click.
void FunctionPages::SliderChanged(const std::string& picture, const std::string& hint) {
    LoadPngResource(m_qrSlider, picture);
    m_qrSlider->setToolTip(Q(hint));
}

bool FunctionPages::AskYesNo(const std::string& caption, const std::string& text) {
    return m_prompts.AskYesNo(window(), Q(caption), Q(text), true);
}

void FunctionPages::CifPanelVisible(bool visible) {
    // Widgets may be used only on the thread that owns them. A call from another thread is dropped
    // here, not queued, so its change does not reach the screen.
    if (QThread::currentThread() != thread()) {
        return;  // the scan thread after the loop ended
    }
    m_cifPanel->setVisible(visible);
}

void FunctionPages::CifBoxChanged(const config::CifBox& box) {
    if (QThread::currentThread() != thread()) {
        return;  // the scan thread after the loop ended
    }
    // Rewritten only if the text differs, since the report may follow the user's own typing and
    // setText would move the cursor to the end in the middle of a word.
    if (Ansi(m_cifBox->text()) != box.text) {
        m_cifBox->setText(Q(box.text));
    }
    m_cifBox->setEnabled(box.enabled);
    // The selector names the box by its object name, so renaming "EditCif" in BuildCifPanel would
    // make the colour stop working. The text is fixed to black to stay independent of the theme's
    // text colour.
    m_cifBox->setStyleSheet(QStringLiteral("QLineEdit#EditCif { background-color: %1; color: black; }")
                                .arg(WindowsColour(box.colour).name()));
    // Keeps the colour value as the logic gave it, before its conversion for the style sheet, so
    // it can be read back from the widget.
    m_cifBox->setProperty("colourValue", box.colour);
}

void FunctionPages::CifButtonChanged(const config::CifButton& button) {
    if (QThread::currentThread() != thread()) {
        return;  // the scan thread after the loop ended
    }
    m_cifButton->setVisible(button.visible);
    m_cifButton->setText(Q(button.caption));
    // The same button applies a CIF or aborts, and the icon follows the abort flag, while the
    // caption comes ready from the logic.
    m_cifButton->setIcon(PictureIcon(button.abort ? "icon_error" : "icon_save"));
}

void FunctionPages::ReplacePanelVisible(bool visible) {
    if (QThread::currentThread() != thread()) {
        return;  // the scan thread after the loop ended
    }
    m_replacePanel->setVisible(visible);
}

// Called by the article clearing, which decides when its button can be pressed.
void FunctionPages::ButtonEnabled(bool enabled) {
    m_clearArticles->setEnabled(enabled);
}

// Shared by the logic objects that report to this class, by the look page through its adapter, and
// by the handlers above that show an error text.
void FunctionPages::ShowMessage(const std::string& text) {
    m_prompts.Inform(window(), Q(text));
}

}  // namespace tambo::gui
