/*
 * Builds the panel that shows the state of the register connection and lets the user edit its
 * settings. The constructor places an editor column beside a stack of four pages, and the owner
 * then drives both through the Show and Set methods. User actions go the other way: the buttons
 * call members of m_handlers, and a picked port goes to the choose handler. While code changes the
 * port list m_filling is set, so that only the user's own picks are reported.
 */
#include "gui/connection_panel.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "gui/pictures.h"
#include "gui/qt_text.h"
#include "gui/widgets.h"

namespace tambo::gui {

namespace {

// FiscalPrinterStatusListBox: one line per flag, red when the register reports it (marked "*").
class StatusItemDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws the whole row without the base class, so only the item's display text appears; an icon
    // or a font set on the item would not show.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QString text = index.data(Qt::DisplayRole).toString();
        // The view uses one painter for its rows; without save and restore, the bold font and red
        // pen of one row could carry over to the next.
        painter->save();
        if (option.state & QStyle::State_Selected) {
            painter->fillRect(option.rect, option.palette.highlight());
        }
        // The mark counts anywhere in the text: "*Flag" is drawn bold and red, "Flag" in the
        // normal font and colour.
        const bool active = text.contains(QLatin1Char('*'));
        QFont font = option.font;
        font.setBold(active);
        painter->setFont(font);
        painter->setPen(active ? QColor(0xc5, 0x30, 0x30) : option.palette.color(QPalette::Text));
        // The left edge moves in by 5 pixels and the right edge stays: a row 200 wide leaves 195
        // for the text.
        painter->drawText(option.rect.adjusted(5, 0, 0, 0),
                          Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
        painter->restore();
    }
};

// The colour is put into a style sheet as it stands, so it must be a valid style sheet colour:
// "#2f855a" gives "color: #2f855a;".
QLabel* Title(const QString& text, const char* colour) {
    auto* label = HeadingLabel(text, 1.25);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    return label;
}

// The dash stays until the matching Show method sets a text. Mouse selection lets the user copy a
// value such as the serial number.
QLabel* Value(const char* name) {
    auto* label = new QLabel(QStringLiteral("-"));
    label->setObjectName(QLatin1String(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

}  // namespace

ConnectionPanel::ConnectionPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ConnectionPanel"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* left = new QVBoxLayout;
    // The button can be made before any handler is set, because it keeps only the choice of member
    // and not the function itself.
    m_edit = HandlerButton(QStringLiteral("ButtonEditConexiune"), QStringLiteral("Editare Conexiune "),
                           "icon_edit", &Handlers::edit);
    left->addWidget(m_edit);
    m_editor = BuildEditor();
    left->addWidget(m_editor);
    left->addStretch(1);
    layout->addLayout(left, 0);

    m_pages = new QStackedWidget;
    m_pages->setObjectName(QStringLiteral("PageControl1"));
    // The order of these calls fixes the numbers SetPage takes: 0 connected, 1 no configuration, 2
    // connection error, 3 USB port error. A page added in between would shift those after it.
    m_pages->addWidget(BuildConnectedPage());
    m_pages->addWidget(BuildTextPage(
        "TabNoConfiguration", QStringLiteral("Initializare conexiune cu casa de marcat"),
        QStringLiteral("Casa de marcat comunica cu calculatorul doar cand este pusa in modul CONEXIUNE PC. "
                       "Puneti casa in modul CONEXIUNE PC, alegeti portul ei la \"Setari Conexiune\" si "
                       "apasati \"Salveaza datele de conexiune\", sau lasati programul sa o caute cu "
                       "\"Auto Detect\"."),
        false, "no_configuration"));
    m_pages->addWidget(BuildTextPage(
        "TabConnectionError", QStringLiteral("Comunicarea cu casa de marcat nu se poate realiza"),
        QStringLiteral("1. Verificati ca, casa de marcat este pornita si in modul "
                       "CONEXIUNE PC.\n"
                       "2. Verificati cablul dintre casa de marcat si calculator.\n"
                       "3. Verificati ca portul ales este al casei de marcat "
                       "(Editare Conexiune).\n"
                       "4. Inchideti alte programe care folosesc portul casei."),
        true, "connection_error"));
    m_pages->addWidget(BuildTextPage(
        "Tab31_Error", QStringLiteral("Comunicarea cu casa de marcat nu se poate realiza"),
        QStringLiteral("Calculatorul vede casa de marcat, dar portul ei USB nu poate fi folosit.\n"
                       "1. Opriti driverul (Stop Driver).\n"
                       "2. Scoateti cablul USB al casei de marcat din calculator.\n"
                       "3. Opriti casa de marcat si porniti-o din nou.\n"
                       "4. Puneti casa in modul CONEXIUNE PC.\n"
                       "5. Conectati din nou cablul USB si asteptati cateva secunde."),
        false, "usb_error"));
    // A stack opens on page 0, which would claim an active connection before anything is known.
    m_pages->setCurrentIndex(1);
    layout->addWidget(m_pages, 1);
}

// Takes a pointer to a member of Handlers and looks it up in m_handlers at each click, so handlers
// set or replaced later work with buttons already built. The button gets its parent when the
// caller's layout is placed in a widget.
QPushButton* ConnectionPanel::HandlerButton(const QString& name, const QString& caption,
                                            std::string_view icon, std::function<void()> Handlers::*handler) {
    auto* button = new QPushButton(caption);
    button->setObjectName(name);
    button->setIcon(PictureIcon(icon));
    QObject::connect(button, &QPushButton::clicked, this, [this, handler] {
        // An empty std::function throws when called, so a button without a handler does nothing.
        if (m_handlers.*handler) {
            (m_handlers.*handler)();
        }
    });
    return button;
}

QWidget* ConnectionPanel::BuildConnectedPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabConnected"));
    auto* layout = new QHBoxLayout(page);
    auto* identity = new QVBoxLayout;
    identity->addWidget(Title(QStringLiteral("Conexiune cu casa este activa"), "#2f855a"));
    auto* form = new QFormLayout;
    // These labels and the status list below are what the Show methods write to, so this page must
    // be built before any of them is called.
    m_model = Value("LabelModel");
    m_serial = Value("LabelSerial");
    m_cif = Value("LabelCif");
    m_header = Value("LabelAntet1");
    form->addRow(QStringLiteral("Model"), m_model);
    form->addRow(QStringLiteral("Seria"), m_serial);
    form->addRow(QStringLiteral("CIF"), m_cif);
    form->addRow(QStringLiteral("Antet"), m_header);
    identity->addLayout(form);
    identity->addStretch(1);
    layout->addLayout(identity, 1);
    m_status = new QListWidget;
    m_status->setObjectName(QStringLiteral("FiscalPrinterStatusListBox"));
    // The view does not take ownership of a delegate; having the list as parent is what gets it
    // deleted.
    m_status->setItemDelegate(new StatusItemDelegate(m_status));
    m_status->setSelectionMode(QAbstractItemView::NoSelection);
    // Room for about 34 average characters: at 7 pixels each, 238 pixels.
    m_status->setMinimumWidth(m_status->fontMetrics().averageCharWidth() * 34);
    layout->addWidget(m_status, 1);
    return page;
}

// Builds one help page: picture, title, text and the button for the how-to handler. The name also
// begins the names of its parts, so "Tab31_Error" gives "Tab31_ErrorPicture" and
// "Tab31_ErrorHowTo", and two pages must not share one.
QWidget* ConnectionPanel::BuildTextPage(const char* name, const QString& title, const QString& text,
                                        bool autoDetect, const char* picture) {
    auto* page = new QWidget;
    page->setObjectName(QLatin1String(name));
    auto* layout = new QHBoxLayout(page);
    auto* image = new QLabel;
    image->setObjectName(QLatin1String(name) + QStringLiteral("Picture"));
    image->setMinimumSize(96, 96);
    LoadPngResource(image, picture);
    image->setAlignment(Qt::AlignTop);
    layout->addWidget(image, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    // Red marks the two error pages: one is known by its Auto Detect button, the other by its
    // name. The no-configuration page is neither and gets blue. string_view makes this a
    // comparison of text; == on two char pointers would compare addresses.
    column->addWidget(
        Title(title, autoDetect || std::string_view(name) == "Tab31_Error" ? "#c53030" : "#2b6cb0"));
    auto* body = new QLabel(text);
    body->setWordWrap(true);
    column->addWidget(body);
    auto* buttons = new QHBoxLayout;
    auto* howTo = HandlerButton(QLatin1String(name) + QStringLiteral("HowTo"),
                                QStringLiteral("Cum setez casa in modul CONEXIUNE PC ?"), "icon_info",
                                &Handlers::howTo);
    buttons->addWidget(howTo);
    if (autoDetect) {
        // Calls the same handler as the button in the editor, but under an object name of its own,
        // so the two can be told apart.
        auto* detect = HandlerButton(QStringLiteral("ButtonAutoDetectPage"), QStringLiteral("Auto Detect"),
                                     "icon_search", &Handlers::autoDetect);
        buttons->addWidget(detect);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    layout->addLayout(column, 1);
    return page;
}

QGroupBox* ConnectionPanel::BuildEditor() {
    auto* group = new QGroupBox(QStringLiteral("Setari Conexiune"));
    group->setObjectName(QStringLiteral("GroupSetariConexiune"));
    auto* layout = new QVBoxLayout(group);
    m_type = new QComboBox;
    m_type->setObjectName(QStringLiteral("ComboTipConexiune"));
    m_type->addItems({QStringLiteral("Serial/USB/Bluetooth"), QStringLiteral("Retea LAN")});
    m_type->setCurrentIndex(0);
    layout->addWidget(m_type);
    m_ports = new QComboBox;
    m_ports->setObjectName(QStringLiteral("ComboComPort"));
    m_ports->setMinimumContentsLength(14);
    QObject::connect(m_ports, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        // currentTextChanged also fires when code fills the list or sets the choice. Without the
        // flag, those changes would reach the choose handler as if the user had made them.
        if (!m_filling && m_handlers.choose) {
            m_handlers.choose(Ansi(text));
        }
    });
    layout->addWidget(m_ports);
    m_editorDetect = HandlerButton(QStringLiteral("ButtonAutoDetect"), QStringLiteral("Auto Detect"),
                                   "icon_search", &Handlers::autoDetect);
    layout->addWidget(m_editorDetect);
    m_save = HandlerButton(QStringLiteral("ButonSalveazaConexiune"),
                           QStringLiteral("Salveaza datele de conexiune"), "icon_save", &Handlers::save);
    // Stays hidden until SetSaveVisible is called with true.
    m_save->setVisible(false);
    layout->addWidget(m_save);
    return group;
}

// A number outside the stack, here below 0 or above 3, is ignored and the current page stays.
void ConnectionPanel::SetPage(int page) {
    if (page >= 0 && page < m_pages->count()) {
        m_pages->setCurrentIndex(page);
    }
}

int ConnectionPanel::Page() const {
    return m_pages->currentIndex();
}

// Replaces the whole list, so the caller passes every line each time and not just the changed
// ones.
void ConnectionPanel::ShowStatusList(const std::vector<std::string>& lines) {
    m_status->clear();
    for (const auto& line : lines) {
        m_status->addItem(Q(line));
    }
}

void ConnectionPanel::ShowModel(const std::string& model) {
    m_model->setText(Q(model));
}

void ConnectionPanel::ShowSerial(const std::string& serial) {
    m_serial->setText(Q(serial));
}

void ConnectionPanel::ShowCif(const std::string& cif) {
    m_cif->setText(Q(cif));
}

void ConnectionPanel::ShowHeader(const std::string& lines) {
    m_header->setText(Q(lines));
}

// The save button keeps its own setting: showing the group does not reveal a child that was hidden
// explicitly.
void ConnectionPanel::SetEditMode(bool on) {
    m_editor->setVisible(on);
    m_editor->setEnabled(on);
    m_editorDetect->setVisible(on);
}

// The button sits inside the editor group, so it is seen only while edit mode is on as well.
void ConnectionPanel::SetSaveVisible(bool visible) {
    m_save->setVisible(visible);
}

// Refills the list and keeps the choice by its text, not its position: with COM5 chosen, a new
// list of COM3 and COM5 selects index 1. If the port is gone, findText gives -1 and the box shows
// no choice, and the choose handler is not told.
void ConnectionPanel::ShowPorts(const std::vector<std::string>& ports) {
    const QString chosen = m_ports->currentText();
    // clear() drops the choice and the first addItem makes a new one, both with a signal. The flag
    // must stay set until the old choice is back.
    m_filling = true;
    m_ports->clear();
    for (const auto& port : ports) {
        m_ports->addItem(Q(port));
    }
    m_ports->setCurrentIndex(m_ports->findText(chosen));
    m_filling = false;
}

// Selects a port without calling the choose handler. The match is exact and case-sensitive, and an
// empty name clears the choice. An added port lasts only until the next ShowPorts, which rebuilds
// the list from its own argument, so the list should be filled before the port is chosen.
void ConnectionPanel::SetChosenPort(const std::string& port) {
    m_filling = true;
    const QString text = Q(port);
    int index = m_ports->findText(text);
    if (index < 0 && !text.isEmpty()) {
        m_ports->addItem(text);  // a stored port the system does not list now
        // addItem appends at the end: with two ports listed, the added one gets index 2.
        index = m_ports->count() - 1;
    }
    m_ports->setCurrentIndex(index);
    m_filling = false;
}

// Changes only the text; a click calls the edit handler whatever the caption says.
void ConnectionPanel::SetEditCaption(const std::string& caption) {
    m_edit->setText(Q(caption));
}

// A disabled button sends no clicks, so the edit handler is not called from it until it is enabled
// again.
void ConnectionPanel::SetEditEnabled(bool enabled) {
    m_edit->setEnabled(enabled);
}

}  // namespace tambo::gui
