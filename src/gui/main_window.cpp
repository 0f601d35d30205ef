/*
 * Builds the main window and stands between the controller and the widgets. The constructor lays
 * everything out with no controller behind it; Attach fills in the controller, hands out callbacks
 * and shows or hides the window, and Detach takes the callbacks back while the controller is still
 * alive. User actions reach the controller through those callbacks, and its news comes back
 * through the AppView methods, where Drawable drops drawing calls from a foreign thread. Closing
 * or idling sends the window to the tray, while leaving the program goes through ExitClick, which
 * sets m_shuttingDown.
 */
#include "gui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <ctime>

#include "app/application.h"
#include "app/controller.h"
#include "base/autostart.h"
#include "base/local_time.h"
#include "base/setting_keys.h"
#include "base/settings.h"
#include "gui/auto_detect_dialog.h"
#include "gui/connection_panel.h"
#include "gui/desktop_dialogs.h"
#include "gui/dialogs.h"
#include "gui/event_view.h"
#include "gui/function_pages.h"
#include "gui/pictures.h"
#include "gui/prompts.h"
#include "gui/qt_text.h"
#include "gui/tray.h"
#include "gui/update_bar.h"
#include "update/self_update.h"

namespace tambo::gui {

namespace {

// Interval of the automatic-hiding timer, so the window goes at most about three seconds after its
// idle limit has passed.
constexpr int kStatusPollMs = 3000;
// Shared by BuildDriverRow and ShowDriverStarted, which puts this caption back when the driver
// stops.
const char* const kStartCaption = "Start Driver Rezident";

}  // namespace

// Each empty seam falls back to the real clock, tray, prompts or autostart path. A clock or
// dialogs object passed in stays the caller's and must outlive the window; the tray and prompts
// are taken over.
TForm1::TForm1(Seams seams)
    : m_clock(seams.clock != nullptr ? *seams.clock : m_systemClock),
      m_tray(seams.tray ? std::move(seams.tray) : std::make_unique<QtTrayIcon>()),
      m_prompts(seams.prompts ? std::move(seams.prompts) : std::make_unique<QtPrompts>()),
      m_dialogsSeam(seams.dialogs),
      m_applicationActive(seams.applicationActive),
      m_autostartEntry(seams.autostartEntry.empty() ? base::AutostartEntryPath() : seams.autostartEntry) {
    // AutoHideTick calls this without a check, and calling an empty std::function throws. The
    // default counts any window of the program, so an open dialog keeps the main window up too.
    if (!m_applicationActive) {
        m_applicationActive = [] { return QApplication::activeWindow() != nullptr; };
    }
    setObjectName(QStringLiteral("TForm1"));
    setWindowTitle(QLatin1String(kCaption));
    setWindowIcon(AppIcon());

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(BuildDriverRow());
    m_connection = new ConnectionPanel;
    layout->addWidget(m_connection);
    m_pages = new FunctionPages(*m_prompts);
    // The CIF panel comes from FunctionPages but sits in this layout on its own, so hiding m_pages
    // does not by itself hide it.
    layout->addWidget(m_pages->CifPanel());
    m_events = new EventView;
    m_events->setMinimumHeight(m_events->fontMetrics().lineSpacing() * 8);
    // The only stretch factor in the column: spare height goes to the event view, which never
    // shrinks below eight text lines.
    layout->addWidget(m_events, 1);
    layout->addWidget(m_pages);
    m_update = new UpdateBarPanel;
    m_update->ShowLocalVersion(QStringLiteral("Versiune Tambo: ") + Q(update::LocalVersionText()));
    layout->addWidget(m_update);
    setCentralWidget(central);
    m_mailStatus = new QLabel;
    m_mailStatus->setObjectName(QStringLiteral("LabelMailStatus"));
    statusBar()->addPermanentWidget(m_mailStatus);

    // The tray can be clicked before Attach and after Detach, so the driver handlers look at
    // m_controller at each click instead of capturing it.
    m_tray->SetHandlers({
        [this] {
            if (m_controller != nullptr) {
                m_controller->SetDriverStarted(true);
            }
        },
        [this] {
            if (m_controller != nullptr) {
                m_controller->RequestDriverStop(0);
            }
        },
        [this] { ExitClick(); },
        [this] { RestoreFromTray(); },
    });
    m_tray->SetDriverStarted(false);
    if (m_tray->Available()) {
        m_tray->Show();
    }
    // A default time point is the clock's epoch, which would look like decades of idling at the
    // first tick.
    m_lastActivity = Now();
    // At least 900 by 700, more where the contents ask for it: a hint of 1000 by 600 gives 1000 by
    // 700.
    resize(sizeHint().expandedTo(QSize(900, 700)));
}

// Detach still calls into the controller when one is set, so either Detach or this destructor must
// run before the controller is destroyed.
TForm1::~TForm1() {
    Detach();
}

QWidget* TForm1::BuildDriverRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_start = new QPushButton(QLatin1String(kStartCaption));
    m_start->setObjectName(QStringLiteral("ButtonStartDriver"));
    m_start->setIcon(PictureIcon("icon_start"));
    m_stop = new QPushButton(QStringLiteral("Stop Driver"));
    m_stop->setObjectName(QStringLiteral("ButtonStopDriver"));
    m_stop->setIcon(PictureIcon("icon_stop"));
    // Start and stop take turns in the same place; ShowDriverStarted swaps them.
    m_stop->setVisible(false);
    for (auto* button : {m_start, m_stop}) {
        button->setIconSize(QSize(24, 24));
        button->setMinimumWidth(button->fontMetrics().averageCharWidth() * 26);
        // Half as high again as the style suggests: a hint of 30 pixels gives 45.
        button->setMinimumHeight(button->sizeHint().height() * 3 / 2);
        layout->addWidget(button);
    }
    QObject::connect(m_start, &QPushButton::clicked, this, [this] { StartClick(); });
    QObject::connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_controller != nullptr) {
            m_controller->RequestDriverStop(0);
        }
    });
    layout->addWidget(new QLabel(QStringLiteral("Folder de scanat")));
    m_folder = new QLineEdit;
    m_folder->setObjectName(QStringLiteral("EditInputFolder"));
    layout->addWidget(m_folder, 1);
    m_chooseFolder = new QPushButton;
    m_chooseFolder->setObjectName(QStringLiteral("ButtonAlegeFolder"));
    m_chooseFolder->setIcon(PictureIcon("icon_folder"));
    m_chooseFolder->setToolTip(QStringLiteral("Alegeti folderul de scanat"));
    QObject::connect(m_chooseFolder, &QPushButton::clicked, this, [this] { ChooseFolder(); });
    layout->addWidget(m_chooseFolder);
    auto* exit = new QPushButton(QStringLiteral("Iesire Tambo"));
    exit->setObjectName(QStringLiteral("ButtonIesire"));
    exit->setIcon(PictureIcon("icon_exit"));
    QObject::connect(exit, &QPushButton::clicked, this, [this] { ExitClick(); });
    layout->addWidget(exit);
    return row;
}

// Call it on the window's own thread, with the application's controller and settings already made.
// The callbacks installed here capture this window or the controller's monitor, so Detach has to
// clear them before either goes.
void TForm1::Attach(app::Application& application) {
    m_application = &application;
    m_controller = application.GetController();
    base::Settings* settings = application.GetSettings();
    if (m_controller == nullptr || settings == nullptr) {
        // The settings could not be read: the window stays, with nothing running behind it.
        m_start->setEnabled(false);
        m_tray->SetDriverStarted(true);
        show();
        const QString error = Q(application.StartError());
        // Deferred to the event loop, so Attach returns and the window is up before the modal box
        // blocks. The text is captured by value because the local is gone by then.
        QTimer::singleShot(0, this, [this, error] { m_prompts->Inform(this, error); });
        return;
    }
    app::Controller& controller = *m_controller;
    // The controller reads the edit's current text whenever it asks, so a typed or chosen folder
    // needs no separate hand-over.
    controller.SetFolderBox([this] { return Ansi(m_folder->text()); });
    app::ConnectionMonitor& monitor = controller.Monitor();
    monitor.SetPortDetection(std::make_unique<WindowPortDetection>(
        controller.Link(), controller.Loop(), [&monitor] { return monitor.ListPorts(); }, this));
    m_connection->SetHandlers({
        [&monitor] { monitor.EditConexiuneButtonClick(); },
        [&monitor] { monitor.ButonSalveazaConexiuneClick(); },
        [&monitor] { monitor.ButtonAutoDetectClick(); },
        [&monitor](const std::string& port) { monitor.ComboComPortChange(port); },
        [this] {
            if (m_dialogs != nullptr) {
                m_dialogs->PcConnectionHelp(this);
            }
        },
    });
    // The command line for the session's autostart entry: this executable, the resident marker,
    // then the run options of the present start, so an automatic start runs with the same ones.
    std::vector<std::string> command;
    std::error_code ec;
    // On Linux this link names the running executable itself, however it was started.
    command.push_back(std::filesystem::read_symlink("/proc/self/exe", ec).string());
    command.emplace_back("AUTO_START_REZIDENT");
    const auto& runOptions = application.Options().runOptions;
    command.insert(command.end(), runOptions.begin(), runOptions.end());
    FunctionPages::Hooks hooks;
    // The command is copied into the hook, which runs long after this local is gone.
    hooks.setAutostart = [this, command](bool on, std::string& error) {
        return base::SetAutostart(m_autostartEntry, on, command, error);
    };
    hooks.autostartEnabled = [this] { return base::AutostartEnabled(m_autostartEntry); };
    if (m_dialogsSeam == nullptr) {
        m_ownDialogs = std::make_unique<DesktopDialogs>(controller, *settings, *m_prompts);
    }
    // Must be settled before m_pages->Attach, which receives this pointer.
    m_dialogs = m_dialogsSeam != nullptr ? m_dialogsSeam : m_ownDialogs.get();
    m_pages->Attach(controller, *settings, m_dialogs, std::move(hooks));
    m_folder->setText(Q(settings->Get(base::keys::kScanFolder).GetValue()));
    m_update->SetDownloadHandler([this] {
        if (m_controller != nullptr) {
            m_controller->Updates().DownloadNewVersion();
        }
    });
    // The controller may already have its driver running, so the buttons and locks are brought in
    // line at once.
    ShowDriverStarted(controller.DriverStarted());
    // The window owns the timer and Detach does not stop it; later ticks do no harm, since
    // AutoHideTick never uses the controller.
    auto* autoHide = new QTimer(this);
    autoHide->setInterval(kStatusPollMs);
    QObject::connect(autoHide, &QTimer::timeout, this, [this] { AutoHideTick(); });
    autoHide->start();

    const app::StartRequest request = application.Request();
    // A resident start with a tray never shows the window here, so the work in showEvent waits
    // until the user first restores it.
    if (request == app::StartRequest::Resident) {
        HideToTray();
        return;
    }
    // Set before show(), because showEvent reads it while show() is still running.
    m_foregroundRequested = request == app::StartRequest::Foreground;
    show();
}

// The order matters: the callbacks and the pages let go first, then the dialogs are destroyed, and
// the pointers are cleared last.
void TForm1::Detach() {
    if (m_controller != nullptr) {
        m_controller->SetFolderBox({});
    }
    m_pages->Detach();
    m_connection->SetHandlers({});
    m_dialogs = nullptr;
    m_ownDialogs.reset();  // its windows use the controller, which goes next
    m_update->SetDownloadHandler({});
    m_controller = nullptr;
    m_application = nullptr;
}

// Runs at each showing, but everything after the m_firstShown check happens once: the optional
// benchmark exit, the raise for a foreground start, the first printer poll and the background
// checks.
void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    TouchActivity();
    if (m_firstShown) {
        return;
    }
    m_firstShown = true;
    if (!qEnvironmentVariableIsEmpty("TAMBO_QUIT_WHEN_SHOWN")) {
        // For the start-up benchmark: the moment the window is up, on the wall clock, then out.
        const auto shown = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        std::printf("window-shown-ns %lld\n", static_cast<long long>(shown.count()));
        std::fflush(stdout);
        // Queued, so the exit starts after this show event has been handled.
        QTimer::singleShot(0, this, [this] { ExitClick(); });
    }
    if (m_foregroundRequested) {
        m_foregroundRequested = false;
        raise();
        activateWindow();
    }
    if (m_controller != nullptr) {
        m_controller->Monitor().PollPrinterStatus();
        m_controller->BackgroundChecks();
    }
}

// Closing a visible window only hides it. The close is accepted during shutdown, or when the
// window is already hidden or minimised; without a tray the first close minimises, and closing it
// again from the task bar goes through.
void TForm1::closeEvent(QCloseEvent* event) {
    if (m_shuttingDown || !IsMainWindowVisible()) {
        event->accept();
        return;
    }
    event->ignore();
    HideToTray();
}

void TForm1::HideToTray() {
    if (m_tray->Available()) {
        // The tray host may have come up after us (a session's autostart runs before its panel).
        m_tray->Show();
        m_tray->SetToolTip(QStringLiteral("Tambo Ruleaza"));
        hide();
    } else {
        // Nowhere to come back from but the task bar.
        showMinimized();
    }
}

// showNormal also undoes a minimised state. A window that was already visible gets no show event,
// so the idle time is restarted here explicitly.
void TForm1::RestoreFromTray() {
    showNormal();
    raise();
    activateWindow();
    TouchActivity();
}

bool TForm1::Drawable() const {
    // After the loop has ended a worker's synchronised call runs on the worker itself: widgets
    // are only ever touched from their own thread, so such late calls draw nothing.
    return QThread::currentThread() == thread();
}

void TForm1::TouchActivity() {
    m_lastActivity = Now();
}

std::chrono::system_clock::time_point TForm1::Now() const {
    return m_clock.Now();
}

// Counts idle time from the last tick at which the program had the focus, or from the last
// showing. Nothing is hidden without a tray, since there would be no icon to come back from.
void TForm1::AutoHideTick() {
    if (!IsMainWindowVisible() || !m_tray->Available()) {
        return;
    }
    const auto now = Now();
    // The cast drops part minutes: 10 min 59 s counts as 10, which is not above the limit of 10,
    // so hiding starts at 11 full minutes.
    const auto idle = std::chrono::duration_cast<std::chrono::minutes>(now - m_lastActivity);
    if (m_applicationActive()) {
        m_lastActivity = now;
    }
    if (idle > kAutoHide) {
        HideToTray();
    }
}

// Asks for confirmation only while the driver runs; a refusal leaves everything as it was. Once
// m_shuttingDown is set, further calls do nothing.
void TForm1::ExitClick() {
    if (m_shuttingDown) {
        return;
    }
    // Without a controller there is no driver to ask about: the application ends the run, or Qt
    // itself once Detach has cleared that pointer too.
    if (m_controller == nullptr) {
        m_shuttingDown = true;
        if (m_application != nullptr) {
            m_application->RequestExit();
        } else {
            QApplication::quit();
        }
        return;
    }
    if (m_controller->DriverStarted() &&
        !m_prompts->AskYesNo(
            this, QStringLiteral("Sunteti sigur ca doriti sa inchideti Tambo?"),
            QStringLiteral("Iesire din aplicatia Tambo va duce la oprirea printarii de bonuri "
                           "fiscale"),
            false)) {
        return;
    }
    // Set before the request, so that closeEvent accepts a close during shutdown instead of hiding
    // the window.
    m_shuttingDown = true;
    m_controller->RequestExit();
}

// The buttons do not change here; that happens when ShowDriverStarted is called.
void TForm1::StartClick() {
    if (m_controller != nullptr) {
        m_controller->StartDriverCommand();
    }
}

void TForm1::ChooseFolder() {
    const QString folder =
        m_prompts->ChooseFolder(this, QStringLiteral("Folderul de scanat"), m_folder->text());
    // An empty answer means the choice was cancelled, and the old folder stays.
    if (!folder.isEmpty()) {
        m_folder->setText(folder);
    }
}

void TForm1::ShowEventLine(const std::string& source, const std::string& message, base::EventKind kind,
                           bool replaceLast) {
    if (!Drawable()) {
        return;
    }
    const std::tm tm = base::LocalTime(Now());
    // The time takes 8 characters and a terminator, 9 of the 16 bytes.
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    m_events->AddLine(QLatin1String(stamp), Q(source), Q(message), kind, replaceLast);
}

// Without a tray the title takes the source's place in the event view, and any level other than
// Information is shown as an error.
void TForm1::ShowTrayNotification(const std::string& message, const std::string& title,
                                  base::NotifyLevel level) {
    if (!Drawable()) {
        return;
    }
    if (m_tray->Available()) {
        m_tray->ShowMessage(Q(title), Q(message), level);
        return;
    }
    // No notification area: the event view keeps it, and the task bar asks for attention.
    ShowEventLine(title, message,
                  level == base::NotifyLevel::Information ? base::EventKind::Info : base::EventKind::Error,
                  false);
    QApplication::alert(this);
}

// A minimised window counts as not visible, which closeEvent and AutoHideTick rely on. From
// another thread the answer is false.
bool TForm1::IsMainWindowVisible() const {
    return Drawable() && isVisible() && !isMinimized();
}

// False before Attach and after Detach, when there are no dialogs to ask.
bool TForm1::IsExportWindowVisible() const {
    return Drawable() && m_dialogs != nullptr && m_dialogs->ExportVisible();
}

void TForm1::SetConnectionPage(base::ConnectionPage page) {
    if (!Drawable()) {
        return;
    }
    // The panel gets the enum's bare number, so reordering ConnectionPage changes what it
    // receives.
    m_connection->SetPage(static_cast<int>(page));
}

void TForm1::ShowStatusList(const std::vector<std::string>& lines) {
    if (!Drawable()) {
        return;
    }
    m_connection->ShowStatusList(lines);
}

void TForm1::ShowPrinterModel(const std::string& model) {
    if (!Drawable()) {
        return;
    }
    m_connection->ShowModel(model);
}

void TForm1::ShowPrinterSerial(const std::string& serial) {
    if (!Drawable()) {
        return;
    }
    m_connection->ShowSerial(serial);
}

void TForm1::ShowShopCif(const std::string& cif) {
    if (!Drawable()) {
        return;
    }
    m_connection->ShowCif(cif);
}

void TForm1::ShowHeaderLines(const std::string& lines) {
    if (!Drawable()) {
        return;
    }
    m_connection->ShowHeader(lines);
}

void TForm1::SetConnectionEditMode(bool on) {
    if (!Drawable()) {
        return;
    }
    m_connection->SetEditMode(on);
    // While the connection is edited the function pages step aside.
    m_pages->setVisible(!on);
    // The pages are hidden at this point, so they come back on the first one when editing ends.
    if (on) {
        m_pages->ShowFirstPage();
    }
}

void TForm1::SetSaveConnectionVisible(bool visible) {
    if (!Drawable()) {
        return;
    }
    m_connection->SetSaveVisible(visible);
}

void TForm1::ShowPortList(const std::vector<std::string>& ports) {
    if (!Drawable()) {
        return;
    }
    m_connection->ShowPorts(ports);
}

void TForm1::SetChosenPort(const std::string& port) {
    if (!Drawable()) {
        return;
    }
    m_connection->SetChosenPort(port);
}

void TForm1::SetEditConnectionCaption(const std::string& caption) {
    if (!Drawable()) {
        return;
    }
    m_connection->SetEditCaption(caption);
}

// With the Qt prompts this returns only after the user has closed the box.
void TForm1::ShowMessageBox(const std::string& text) {
    if (!Drawable()) {
        return;
    }
    m_prompts->Inform(this, Q(text));
}

// While the driver runs, the folder and the connection are locked, so neither can be changed from
// this window under a running scan.
void TForm1::ShowDriverStarted(bool started) {
    if (!Drawable()) {
        return;
    }
    m_tray->SetDriverStarted(started);
    m_start->setText(started ? QStringLiteral("Scanare\nPornita") : QLatin1String(kStartCaption));
    m_start->setVisible(!started);
    m_stop->setVisible(started);
    m_connection->SetEditEnabled(!started);
    m_folder->setEnabled(!started);
    m_chooseFolder->setEnabled(!started);
}

void TForm1::ShowMailStatus(const std::string& status) {
    if (!Drawable()) {
        return;
    }
    m_mailStatus->setText(QStringLiteral("Mail: ") + Q(status));
}

void TForm1::ShowUpdateBar(const base::UpdateBar& bar) {
    if (!Drawable()) {
        return;
    }
    m_update->ShowBar(bar);
}

}  // namespace tambo::gui
