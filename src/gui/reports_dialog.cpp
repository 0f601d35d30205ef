/*
 * Builds the report window and ties its widgets to the reports panel, which does the register
 * work. The radio buttons pick one of three pages through ChoosePage, which sets the panel's page
 * and the visible page together. Print and Display first copy the fields into the panel and then
 * start it; the panel answers through the ReportsPanelView overrides, which lock the controls,
 * clear the memo and append lines to it. Reset takes the period from the panel, so it has to run
 * before a showing.
 */
#include "gui/reports_dialog.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "base/setting_keys.h"
#include "gui/pictures.h"
#include "gui/prompts.h"
#include "gui/qt_text.h"
#include "gui/widgets.h"

namespace tambo::gui {

namespace {

// The chrono month and day convert only to unsigned, hence the double casts. 5 November 2026
// becomes QDate(2026, 11, 5); a day that does not exist, such as 31 April, gives an invalid QDate.
QDate ToQDate(std::chrono::year_month_day day) {
    return QDate(static_cast<int>(day.year()), static_cast<int>(static_cast<unsigned>(day.month())),
                 static_cast<int>(static_cast<unsigned>(day.day())));
}

// The way back for ReadFields. An invalid QDate reports 0 for year, month and day, so the result
// would then fail its ok() test.
std::chrono::year_month_day FromQDate(const QDate& date) {
    return std::chrono::year_month_day(std::chrono::year(date.year()),
                                       std::chrono::month(static_cast<unsigned>(date.month())),
                                       std::chrono::day(static_cast<unsigned>(date.day())));
}

// The order of the entries is a rule: ReadFields takes index 1 as detailed, and Reset goes back to
// index 0, the summary. The box has no parent yet; the form layout it is added to gives it one.
QComboBox* DetailBox(const char* name) {
    auto* box = new QComboBox;
    box->setObjectName(QLatin1String(name));
    box->addItems({QStringLiteral("Sumar"), QStringLiteral("Detaliat")});
    return box;
}

QPlainTextEdit* Memo(const char* name) {
    auto* memo = new QPlainTextEdit;
    memo->setObjectName(QLatin1String(name));
    memo->setReadOnly(true);
    // A fixed-width font and no wrapping keep the columns of a printed report under each other.
    memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return memo;
}

}  // namespace

// The panel receives this window as its view while the widgets are not built yet, so it must not
// call back before the constructor body is done.
TFormaRapoarte::TFormaRapoarte(receipt::CommandThreadContext context, base::Settings& settings,
                               Prompts& prompts, std::function<std::chrono::year_month_day()> today,
                               QWidget* parent)
    : QDialog(parent),
      m_settings(settings),
      m_prompts(prompts),
      m_today(std::move(today)),
      m_panel(context, *this) {
    setObjectName(QStringLiteral("TFormaRapoarte"));
    setWindowTitle(QStringLiteral("Rapoarte"));
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    m_byDate = ChoiceRadio(QStringLiteral("Periodic dupa data"), "RadioData", this,
                           [this] { ChoosePage(reports::ReportPage::ByDate); });
    m_byZ = ChoiceRadio(QStringLiteral("Periodic dupa nr Z"), "RadioZ", this,
                        [this] { ChoosePage(reports::ReportPage::ByZ); });
    m_standard = ChoiceRadio(QStringLiteral("Rapoarte standard"), "RadioStandard", this,
                             [this] { ChoosePage(reports::ReportPage::Standard); });
    for (auto* radio : {m_byDate, m_byZ, m_standard}) {
        left->addWidget(radio);
    }
    left->addStretch(1);
    m_busy = new QProgressBar;
    m_busy->setObjectName(QStringLiteral("RzAnimator1"));
    m_busy->setRange(0, 0);  // a marquee: the register works
    m_busy->setVisible(false);
    left->addWidget(m_busy);
    // Stands in the left column, not on a page, because BusyChanged disables the whole page stack
    // and this button is needed just then.
    m_stopDisplay = new QPushButton(QStringLiteral("Stop Afisare Raport"));
    m_stopDisplay->setObjectName(QStringLiteral("BitBtn9"));
    m_stopDisplay->setIcon(PictureIcon("icon_stop"));
    m_stopDisplay->setVisible(false);
    QObject::connect(m_stopDisplay, &QPushButton::clicked, this, [this] { m_panel.StopDisplay(); });
    left->addWidget(m_stopDisplay);
    m_exit = new QPushButton(QStringLiteral("Iesire"));
    m_exit->setObjectName(QStringLiteral("BitBtn2"));
    m_exit->setIcon(PictureIcon("icon_exit"));
    // accept() does not pass through the reject() override, so what holds this button back during
    // register work is BusyChanged disabling it.
    QObject::connect(m_exit, &QPushButton::clicked, this, &QDialog::accept);
    left->addWidget(m_exit);
    layout->addLayout(left);

    m_pages = new QStackedWidget;
    m_pages->setObjectName(QStringLiteral("Notebook1"));
    // ChoosePage uses the numeric value of ReportPage as the index in this stack, so the pages
    // must be added in the order of that enum.
    m_pages->addWidget(BuildDatePage());
    m_pages->addWidget(BuildZPage());
    m_pages->addWidget(BuildStandardPage());
    layout->addWidget(m_pages, 1);
    resize(900, 600);
}

// The panel is stopped first, while the members and the overrides it calls still exist; work still
// running could otherwise report to a half-destroyed window.
TFormaRapoarte::~TFormaRapoarte() {
    m_panel.StopAndWait();
}

QWidget* TFormaRapoarte::BuildDatePage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("data"));
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    std::tie(m_start, m_stop) = PeriodDatePickers();
    m_dateDetail = DetailBox("ComboBox1");
    form->addRow(QStringLiteral("De la"), m_start);
    form->addRow(QStringLiteral("Pana la"), m_stop);
    form->addRow(QStringLiteral("Tip Raport"), m_dateDetail);
    m_dateMemo = FinishPeriodicPage(layout, form, "BitBtn4", "BitBtn6", "Memo1");
    return page;
}

QWidget* TFormaRapoarte::BuildZPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("dupanrz"));
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    m_firstZ = new QSpinBox;
    m_firstZ->setObjectName(QStringLiteral("StartZNumber"));
    m_lastZ = new QSpinBox;
    m_lastZ->setObjectName(QStringLiteral("StopZNumber"));
    // Both ends start at the lowest number. Reset does not touch them, so the numbers chosen stay
    // from one showing to the next.
    for (auto* spin : {m_firstZ, m_lastZ}) {
        spin->setRange(reports::kMinZNumber, reports::kMaxZNumber);
        spin->setValue(reports::kMinZNumber);
    }
    m_zDetail = DetailBox("ComboBox2");
    form->addRow(QStringLiteral("De la Z"), m_firstZ);
    form->addRow(QStringLiteral("Pana la Z"), m_lastZ);
    form->addRow(QStringLiteral("Tip Raport"), m_zDetail);
    m_zMemo = FinishPeriodicPage(layout, form, "BitBtn7", "BitBtn8", "Memo2");
    return page;
}

// Both periodic pages share the same two click handlers. They need no page argument, since
// ChoosePage has already stored the page in the panel; only the object names and the returned memo
// differ.
QPlainTextEdit* TFormaRapoarte::FinishPeriodicPage(QVBoxLayout* layout, QFormLayout* form,
                                                   const char* printName, const char* showName,
                                                   const char* memoName) {
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);  // dates and numbers at their own width
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    auto* print = new QPushButton(QStringLiteral("Printeaza pe casa de marcat"));
    print->setObjectName(QLatin1String(printName));
    auto* show = new QPushButton(QStringLiteral("Afiseaza raportul"));
    show->setObjectName(QLatin1String(showName));
    QObject::connect(print, &QPushButton::clicked, this, [this] { Print(); });
    QObject::connect(show, &QPushButton::clicked, this, [this] { Display(); });
    buttons->addWidget(print);
    buttons->addWidget(show);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    auto* memo = Memo(memoName);
    layout->addWidget(memo, 1);
    m_periodicButtons.insert(m_periodicButtons.end(), {print, show});
    return memo;
}

QWidget* TFormaRapoarte::BuildStandardPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("standard"));
    auto* layout = new QVBoxLayout(page);
    for (const auto& info : reports::StandardReports()) {
        auto* button = new QPushButton(
            QString::fromUtf8(info.caption.data(), static_cast<qsizetype>(info.caption.size())));
        button->setObjectName(QStringLiteral("Standard_") +
                              QString::fromUtf8(info.key.data(), static_cast<qsizetype>(info.key.size())));
        button->setIcon(PictureIcon("icon_reports"));
        // Half as high again as the style suggests: a hint of 24 pixels gives 36.
        button->setMinimumHeight(button->sizeHint().height() * 3 / 2);
        // The click comes long after the loop has ended, so the handler captures its own copy of
        // the report and not the loop's reference.
        const reports::StandardReport report = info.report;
        QObject::connect(button, &QPushButton::clicked, this, [this, report] {
            std::string error;
            // The password is read at each click, so a changed setting counts at once. A refusal
            // with an empty error text stays silent; only one with a text brings up a message.
            if (!m_panel.RunStandard(report, m_settings.Get(base::keys::kZOperatorReportPassword).GetValue(),
                                     error) &&
                !error.empty()) {
                m_prompts.Inform(this, Q(error));
            }
        });
        layout->addWidget(button);
    }
    layout->addStretch(1);
    return page;
}

void TFormaRapoarte::Reset() {
    // Must come first: the two date fields below are filled from the period the panel holds after
    // this call.
    m_panel.Show(m_today());
    m_start->setDate(ToQDate(m_panel.dates.start));
    m_stop->setDate(ToQDate(m_panel.dates.end));
    m_dateDetail->setCurrentIndex(0);
    m_zDetail->setCurrentIndex(0);
    m_byDate->setChecked(true);
    // Called outright because setChecked emits no click, and no toggle either when the radio
    // button was already checked.
    ChoosePage(reports::ReportPage::ByDate);
    m_dateMemo->clear();
    m_zMemo->clear();
}

void TFormaRapoarte::ChoosePage(reports::ReportPage page) {
    m_panel.page = page;
    m_pages->setCurrentIndex(static_cast<int>(page));
}

// Copies the fields of both periodic pages, whichever is in front, so the panel holds current
// values before it starts. Only index 1 means detailed; anything else, even -1 for no selection,
// falls to the summary.
void TFormaRapoarte::ReadFields() {
    m_panel.dates = {FromQDate(m_start->date()), FromQDate(m_stop->date())};
    m_panel.dateDetail =
        m_dateDetail->currentIndex() == 1 ? reports::PeriodDetail::Detailed : reports::PeriodDetail::Summary;
    m_panel.firstZ = m_firstZ->value();
    m_panel.lastZ = m_lastZ->value();
    m_panel.zDetail =
        m_zDetail->currentIndex() == 1 ? reports::PeriodDetail::Detailed : reports::PeriodDetail::Summary;
}

void TFormaRapoarte::Print() {
    ReadFields();
    m_panel.PrintPeriodic();
}

void TFormaRapoarte::Display() {
    ReadFields();
    // Unlike printing, displaying is handed the serial port and speed, read from the settings at
    // each click.
    m_panel.DisplayPeriodic(m_settings.Get(base::keys::kSerialComPort).GetValue(),
                            m_settings.Get(base::keys::kSerialComSpeed).GetValue());
}

// The standard page has no memo of its own, so everything but the Z page falls to the date memo.
QPlainTextEdit* TFormaRapoarte::ActiveMemo() const {
    return m_panel.page == reports::ReportPage::ByZ ? m_zMemo : m_dateMemo;
}

void TFormaRapoarte::BusyChanged(bool busy) {
    m_busy->setVisible(busy);
    // Disabling the stack also covers the standard report buttons, which are not in
    // m_periodicButtons.
    m_pages->setEnabled(!busy);
    m_exit->setEnabled(!busy);
    for (auto* button : m_periodicButtons) {
        button->setEnabled(!busy);
    }
}

void TFormaRapoarte::StopButtonVisible(bool visible) {
    m_stopDisplay->setVisible(visible);
}

void TFormaRapoarte::MemoCleared() {
    ActiveMemo()->clear();
}

void TFormaRapoarte::LineAdded(const std::string& line) {
    // Each call starts a new paragraph, so the line needs no line break of its own. Q turns the
    // program's ANSI text into Unicode.
    ActiveMemo()->appendPlainText(Q(line));
}

void TFormaRapoarte::ShowError(const std::string& error) {
    m_prompts.Inform(this, Q(error));
}

// The title bar's close button ends up here too, since QDialog's close event calls reject(); the
// window then stays open as long as the panel is busy.
void TFormaRapoarte::reject() {
    // Escape closes the window like "Iesire", but never while the register works for it.
    if (!m_panel.Busy()) {
        QDialog::reject();
    }
}

}  // namespace tambo::gui
