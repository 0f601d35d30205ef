/*
 * Runs a serial port search in a modal window and hands its outcome to a callback. Showing the
 * dialog starts the search; the two buttons only pass their presses on to it, and the search
 * answers through the listener methods, which write rows, captions and progress to the widgets. A
 * finish with Ok or Cancel closes the window, the found port is read while the dialog still
 * exists, and the result is posted to the event loop. The search holds the dialog as its listener,
 * so it is built after the widgets and ends before them.
 */
#include "gui/auto_detect_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gui/overlay.h"
#include "gui/pictures.h"
#include "gui/qt_text.h"
#include "gui/widgets.h"

namespace tambo::gui {

TF_Auto_Detect_Serial::TF_Auto_Detect_Serial(devicelink::DeviceLink& link, base::EventLoop& loop,
                                             devicelink::PortSearch::PortLister ports, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("TF_Auto_Detect_Serial"));
    setWindowTitle(QStringLiteral("Auto Detect Imprimanta Fiscala"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(HeadingLabel(QStringLiteral("Auto Detect Imprimanta Fiscala")));
    auto* intro = new QHBoxLayout;
    auto* text =
        new QLabel(QStringLiteral("Pentru detectarea imprimantei aceasta trebuie sa fie pornita,\nsa fie in "
                                  "modul CONEXIUNE PC si pe ecran sa fie afisat :"));
    text->setWordWrap(true);
    intro->addWidget(text, 1);
    auto* display = new QLabel;
    display->setObjectName(QStringLiteral("ImageDisplay"));
    display->setMinimumSize(240, 160);
    LoadPngResource(display, "register_display");
    intro->addWidget(display);
    layout->addLayout(intro);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("ProgressBar1"));
    m_progress->setVisible(false);
    layout->addWidget(m_progress);
    m_rows = new QTreeWidget;
    m_rows->setObjectName(QStringLiteral("ListViewStatus"));
    m_rows->setHeaderLabels({QStringLiteral("Port Com"), QStringLiteral("Stare")});
    m_rows->setRootIsDecorated(false);
    m_rows->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_rows->setMinimumHeight(m_rows->fontMetrics().lineSpacing() * 8);
    layout->addWidget(m_rows, 1);
    auto* buttons = new QHBoxLayout;
    m_stopRetry = new QPushButton(QLatin1String(devicelink::kCaptionStop));
    m_stopRetry->setObjectName(QStringLiteral("Stop_Retry_Button"));
    m_exit = new QPushButton(QStringLiteral("Iesire"));
    m_exit->setObjectName(QStringLiteral("Button1"));
    buttons->addWidget(m_stopRetry);
    buttons->addStretch(1);
    buttons->addWidget(m_exit);
    layout->addLayout(buttons);
    resize(640, 480);
    // The search reports to this dialog, so every widget the listener methods touch has to exist
    // by now. The button handlers below use m_search and are connected only once it is set.
    m_search = std::make_unique<devicelink::PortSearch>(link, loop, *this, std::move(ports));
    QObject::connect(m_stopRetry, &QPushButton::clicked, this, [this] { m_search->PressStopRetry(); });
    QObject::connect(m_exit, &QPushButton::clicked, this, [this] { m_search->PressExit(); });
}

TF_Auto_Detect_Serial::~TF_Auto_Detect_Serial() {
    m_search.reset();  // the probes end before the rows they write to
}

void TF_Auto_Detect_Serial::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_search->Start();
}

// QDialog sends both Escape and the window's close button here. Nothing closes at this point: the
// press goes to the search, and the window goes away when Finished arrives with Cancel.
void TF_Auto_Detect_Serial::reject() {
    if (m_exit->isEnabled()) {
        m_search->PressExit();
    }
}

void TF_Auto_Detect_Serial::RowsFilled(const std::vector<std::string>& ports) {
    // Clearing first keeps row numbers equal to positions in the list: for COM3 and COM5, row 1 is
    // COM5, also after a second fill.
    m_rows->clear();
    for (const auto& port : ports) {
        m_rows->addTopLevelItem(new QTreeWidgetItem({Q(port), QLatin1String(devicelink::kStateWaiting)}));
    }
}

void TF_Auto_Detect_Serial::RowStateChanged(int row, const std::string& state) {
    // topLevelItem gives null for a row outside the list, so a report for such a row is ignored.
    if (auto* item = m_rows->topLevelItem(row)) {
        item->setText(1, Q(state));
    }
}

void TF_Auto_Detect_Serial::RowFound(int row) {
    if (auto* item = m_rows->topLevelItem(row)) {
        for (int column = 0; column < 2; ++column) {
            item->setBackground(column, QColor(0xc6, 0xf6, 0xd5));
            item->setForeground(column, QColor(0x22, 0x54, 0x3d));
        }
    }
}

void TF_Auto_Detect_Serial::StopRetryButtonChanged(const std::string& caption, bool enabled) {
    m_stopRetry->setText(Q(caption));
    m_stopRetry->setEnabled(enabled);
}

void TF_Auto_Detect_Serial::ExitButtonChanged(bool enabled) {
    m_exit->setEnabled(enabled);
}

void TF_Auto_Detect_Serial::ProgressChanged(int position, int maximum, bool visible) {
    // The range goes first because QProgressBar ignores a value outside it: moving from 4 of 4 to
    // 7 of 10 in the other order would lose the 7.
    m_progress->setRange(0, maximum);
    m_progress->setValue(position);
    m_progress->setVisible(visible);
}

void TF_Auto_Detect_Serial::Finished(devicelink::PortSearchResult result) {
    if (result == devicelink::PortSearchResult::Ok) {
        accept();
    } else if (result == devicelink::PortSearchResult::Cancel) {
        // The base version is named on purpose; a plain reject() would run the override above and
        // press the exit button again instead of closing.
        QDialog::reject();
    }
}

WindowPortDetection::WindowPortDetection(devicelink::DeviceLink& link, base::EventLoop& loop,
                                         devicelink::PortSearch::PortLister ports, QWidget* owner)
    : m_link(link), m_loop(loop), m_ports(std::move(ports)), m_owner(owner) {}

// Blocks until the window closes. A call made while it is open returns at once, and its handler is
// not called.
void WindowPortDetection::Run(DoneHandler done) {
    if (m_running) {
        return;
    }
    m_running = true;
    // The port lister is passed as a copy, so m_ports is still there for the next run.
    TF_Auto_Detect_Serial dialog(m_link, m_loop, m_ports, m_owner);
    const bool found = ShowModalWithOverlay(&dialog, m_owner) == QDialog::Accepted;
    const std::string port = found ? dialog.FoundPort() : std::string();
    // Cleared before the handler is posted, so the handler itself may start another detection.
    m_running = false;
    // The caller hears of the end later, as from every detection.
    m_loop.Post([done = std::move(done), found, port] { done(found, port); });
}

}  // namespace tambo::gui
