/*
 * Runs the window for manual XML exports, from choosing the period to showing the finished
 * package. Start export passes the chosen period to the export logic, which reports back through
 * handlers installed by the constructor and removed by the destructor. When the export worker
 * ends, WorkerEnded packages the result on a second thread, and Packaged finishes on the window's
 * own thread. SetRunning switches between the busy and idle looks and sets the flag that blocks
 * closing. The window is reused, so Reset has to run before each opening.
 */
#include "gui/export_dialog.h"

#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "export/manual_packaging.h"
#include "gui/numeric_pad.h"
#include "gui/pictures.h"
#include "gui/prompts.h"
#include "gui/qt_text.h"
#include "gui/widgets.h"

namespace tambo::gui {

namespace fs = std::filesystem;

namespace {

const QString kCaption = QStringLiteral("Export XML - Tambo Daisy");

QDate FirstDay(int year, int month) {
    return QDate(year, month, 1);
}

// Two digits each for day, month and year: 5 March 2024 gives "050324".
QString DateText(const QDate& date) {
    return date.toString(QStringLiteral("ddMMyy"));
}

}  // namespace

TFormaExportXML::TFormaExportXML(xmlexport::ExportWindowLogic& logic, Packaging packaging, Prompts& prompts,
                                 std::function<std::chrono::year_month_day()> today, QWidget* parent)
    : QDialog(parent),
      m_logic(logic),
      m_packaging(std::move(packaging)),
      m_prompts(prompts),
      m_today(std::move(today)) {
    setObjectName(QStringLiteral("TFormaExportXML"));
    setWindowTitle(QStringLiteral("Export XML"));
    auto* layout = new QVBoxLayout(this);
    auto* title = HeadingLabel(QStringLiteral("Export XML"), 1.3);
    title->setObjectName(QStringLiteral("Label5"));
    layout->addWidget(title);

    auto* body = new QHBoxLayout;
    m_periodTabs = new QTabWidget;
    m_periodTabs->setObjectName(QStringLiteral("PageControl1"));
    m_periodTabs->addTab(BuildPeriodPage(), QStringLiteral("Export perioada"));
    body->addWidget(m_periodTabs, 1);
    body->addWidget(NumericPad(TypeIntoFocusedField, false), 0, Qt::AlignTop);
    layout->addLayout(body);

    m_status = new QWidget;
    m_status->setObjectName(QStringLiteral("PanelExportStatus"));
    auto* statusLayout = new QVBoxLayout(m_status);
    m_stage = new QLabel;
    m_stage->setObjectName(QStringLiteral("LabelEtapa"));
    m_stage->setWordWrap(true);
    auto* marquee = new QProgressBar;
    marquee->setObjectName(QStringLiteral("ProgressBar1"));
    // An equal minimum and maximum of 0 makes Qt show a moving busy bar instead of a percentage.
    marquee->setRange(0, 0);
    statusLayout->addWidget(m_stage);
    statusLayout->addWidget(marquee);
    layout->addWidget(m_status);

    auto* buttons = new QHBoxLayout;
    m_startExport = new QPushButton(QStringLiteral("Start export"));
    m_startExport->setObjectName(QStringLiteral("ButonStartExport"));
    m_startExport->setIcon(PictureIcon("icon_export"));
    m_startExport->setMinimumHeight(m_startExport->sizeHint().height() * 3 / 2);
    m_startExport->setDefault(true);
    m_exit = new QPushButton(QStringLiteral("Iesire"));
    m_exit->setObjectName(QStringLiteral("BitBtn2"));
    m_exit->setIcon(PictureIcon("icon_exit"));
    // Buttons in a QDialog are auto-default, so without this Enter on the focused exit button
    // would close the window instead of starting the export.
    m_exit->setAutoDefault(false);
    buttons->addWidget(m_startExport, 1);
    buttons->addWidget(m_exit);
    layout->addLayout(buttons);

    // The period is read at the click, so the logic receives what the fields hold at that moment.
    QObject::connect(m_startExport, &QPushButton::clicked, this, [this] { m_logic.StartExport(Period()); });
    QObject::connect(m_exit, &QPushButton::clicked, this, &QDialog::accept);

    // These handlers capture this window, while the logic is only referenced and belongs to
    // someone else. They must therefore be cleared before the window goes away.
    xmlexport::ManualExportHandlers handlers;
    handlers.chooseParentFolder = [this]() -> std::optional<fs::path> {
        const QString folder =
            m_prompts.ChooseFolder(this, QStringLiteral("Unde va fi salvat exportul"), QString());
        // An empty path means that no folder was chosen, which the logic sees as nullopt.
        if (folder.isEmpty()) {
            return std::nullopt;
        }
        return fs::path(folder.toStdString());
    };
    handlers.showMessage = [this](const std::string& text, bool information) {
        // The last argument of Report marks an error, hence the inverted flag.
        m_prompts.Report(this, kCaption, Q(text), !information);
    };
    handlers.workerEnded = [this](const xmlexport::ExportOutcome& worker, const fs::path& folder,
                                  const std::string& folderName) { WorkerEnded(worker, folder, folderName); };
    handlers.runningChanged = [this](bool running) { SetRunning(running); };
    handlers.stage = [this](const std::string& text) { Stage(text); };
    m_logic.SetManualHandlers(std::move(handlers));
    // An export may already be running when the window is built, so the first look comes from the
    // logic and not from an assumed idle state.
    SetRunning(m_logic.Running());
}

TFormaExportXML::~TFormaExportXML() {
    m_logic.SetManualHandlers({});
}

QWidget* TFormaExportXML::BuildPeriodPage() {
    auto* page = new QWidget;
    auto* layout = new QHBoxLayout(page);
    auto* radios = new QVBoxLayout;
    // The callback reads m_pages when it runs, so the radios can be made before the stack exists.
    // The indexes must follow the order of the pageFor calls below: month 0, dates 1, Z numbers 2.
    const auto showPage = [this](int index) { return [this, index] { m_pages->setCurrentIndex(index); }; };
    m_monthly = ChoiceRadio(QStringLiteral("Export lunar"), "RadioLuna", this, showPage(0));
    m_byDate = ChoiceRadio(QStringLiteral("Export data"), "RadioData", this, showPage(1));
    m_byZ = ChoiceRadio(QStringLiteral("Export dupa nr Z"), "RadioZ", this, showPage(2));
    for (auto* radio : {m_monthly, m_byDate, m_byZ}) {
        radios->addWidget(radio);
    }
    radios->addStretch(1);
    layout->addLayout(radios);

    m_pages = new QStackedWidget;
    m_pages->setObjectName(QStringLiteral("Notebook1"));
    // Adds a page to the stack and points the caller's form at its layout, so the addRow calls
    // after it fill that page.
    const auto pageFor = [this](const char* name, QFormLayout*& form) {
        auto* widget = new QWidget;
        widget->setObjectName(QLatin1String(name));
        form = new QFormLayout(widget);
        form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
        m_pages->addWidget(widget);
    };
    QFormLayout* form = nullptr;
    pageFor("lunar", form);
    m_month = new QSpinBox;
    m_month->setObjectName(QStringLiteral("LunaExportSpin"));
    m_month->setRange(1, 12);
    m_year = new QSpinBox;
    m_year->setObjectName(QStringLiteral("AnExportSpin"));
    m_year->setRange(2018, 2050);
    form->addRow(QStringLiteral("Luna"), m_month);
    form->addRow(QStringLiteral("An"), m_year);
    for (auto* spin : {m_month, m_year}) {
        // Connected after setRange, which can itself change the value. ShowMonthDates writes to
        // the date pickers, and those are only created below, so neither spin box may change
        // before then.
        QObject::connect(spin, &QSpinBox::valueChanged, this, [this] { ShowMonthDates(); });
    }

    pageFor("data", form);
    std::tie(m_start, m_stop) = PeriodDatePickers();
    form->addRow(QStringLiteral("De la"), m_start);
    form->addRow(QStringLiteral("Pana la"), m_stop);

    pageFor("dupanrz", form);
    m_firstZ = new QLineEdit(QStringLiteral("1"));
    m_firstZ->setObjectName(QStringLiteral("EditStartZ"));
    m_lastZ = new QLineEdit(QStringLiteral("1"));
    m_lastZ->setObjectName(QStringLiteral("EditStopZ"));
    for (auto* edit : {m_firstZ, m_lastZ}) {
        // Allows at most nine digits, so the largest number is 999999999, which fits a 32-bit
        // integer. The field may also be empty. The validator is a child of its field and is
        // deleted with it.
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), edit));
    }
    form->addRow(QStringLiteral("De la Z"), m_firstZ);
    form->addRow(QStringLiteral("Pana la Z"), m_lastZ);
    layout->addWidget(m_pages, 1);

    return page;
}

void TFormaExportXML::Reset() {
    // Comes first because the closing SetRunning asks the logic whether it is in automatic mode to
    // decide if the period can be edited.
    m_logic.OpenForManualUse();
    const auto today = m_today();
    const xmlexport::YearMonth previous = xmlexport::PreviousMonth(
        {static_cast<int>(today.year()), static_cast<int>(static_cast<unsigned>(today.month()))});
    m_month->setValue(previous.month);
    m_year->setValue(previous.year);
    // The spin boxes emit no signal when set to the value they already hold. Without this call,
    // reopening in the same month would keep dates the user had changed by hand.
    ShowMonthDates();
    m_monthly->setChecked(true);
    // Set directly, so the page matches the radio whether or not a setChecked from code reaches
    // the radio's callback.
    m_pages->setCurrentIndex(0);
    SetRunning(m_logic.Running());
}

// Fills the date pickers with the whole chosen month. For February 2024 the start is the 1st, and
// adding 29 - 1 days gives the 29th as the end.
void TFormaExportXML::ShowMonthDates() {
    const QDate first = FirstDay(m_year->value(), m_month->value());
    m_start->setDate(first);
    m_stop->setDate(first.addDays(first.daysInMonth() - 1));
}

// The meaning of the two texts depends on the kind: ddMMyy dates, a month and a year, or the first
// and last Z as typed. March 2024 as a monthly export gives "3" and "2024", without padding.
std::optional<xmlexport::ExportPeriod> TFormaExportXML::Period() const {
    if (m_byDate->isChecked()) {
        return xmlexport::ExportPeriod{xmlexport::ExportKind::ByDate, Ansi(DateText(m_start->date())),
                                       Ansi(DateText(m_stop->date()))};
    }
    if (m_monthly->isChecked()) {
        return xmlexport::ExportPeriod{xmlexport::ExportKind::Monthly, std::to_string(m_month->value()),
                                       std::to_string(m_year->value())};
    }
    if (m_byZ->isChecked()) {
        return xmlexport::ExportPeriod{xmlexport::ExportKind::ByZ, Ansi(m_firstZ->text()),
                                       Ansi(m_lastZ->text())};
    }
    return std::nullopt;
}

void TFormaExportXML::SetRunning(bool running) {
    // Kept for reject, which must refuse to close the window while work is going on.
    m_busy = running;
    m_status->setVisible(running);
    m_startExport->setVisible(!running);
    m_exit->setVisible(!running);
    // The automatic export keeps the period fixed until the window is next opened by hand.
    m_periodTabs->setEnabled(!running && !m_logic.Automatic());
    if (!running) {
        m_stage->clear();
    }
}

void TFormaExportXML::Stage(const std::string& text) {
    m_stage->setText(Q(text));
}

void TFormaExportXML::WorkerEnded(const xmlexport::ExportOutcome& worker, const fs::path& folder,
                                  const std::string& folderName) {
    // The DUK may take up to 40 s: it runs beside the window, which keeps its marquee going.
    SetRunning(true);
    Stage("Se pregateste declaratia (PDF si arhiva)");
    // The previous thread's last act is to queue Packaged, so once that result has been shown this
    // wait is over almost at once.
    if (m_packager.joinable()) {
        m_packager.join();
    }
    // The outcome, folder and name are captured by copy because the caller's references may end
    // before the thread does. No widget is touched here, and makePdf and log must be usable away
    // from the window's thread.
    m_packager = std::jthread([this, worker, folder, folderName] {
        std::string result;
        const bool ok = xmlexport::PackageManualExport(worker, folder, folderName, m_packaging.makePdf,
                                                       m_packaging.log, result);
        // Widgets may only be used on their own thread, so the result is queued to the window's
        // event loop. Qt drops the queued call if the window is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, ok, result, folder, folderName] { Packaged(ok, result, folder, folderName); },
            Qt::QueuedConnection);
    });
}

void TFormaExportXML::Packaged(bool ok, const std::string& result, const fs::path& folder,
                               const std::string& folderName) {
    SetRunning(false);
    if (!ok) {
        // On failure the window stays open and idle, so the user can read the reason and start
        // again.
        m_prompts.Report(this, kCaption, Q(result), true);
        return;
    }
    // The callback is optional. This window owns the final one, so it closes only after the
    // callback returns.
    if (m_packaging.showFinal) {
        m_packaging.showFinal(this, folder, folderName);
    }
    accept();
}

void TFormaExportXML::reject() {
    // Escape closes the window like "Iesire", but a running export cannot be stopped.
    if (!m_busy) {
        // The title bar's close button also arrives here, because QDialog's close event calls
        // reject and ignores the close while the window stays visible. The exit button uses accept
        // and skips this check, but it is hidden during an export.
        QDialog::reject();
    }
}

}  // namespace tambo::gui
