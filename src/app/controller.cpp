/*
 * Joins the printer link, the connection monitor, mail, exports and updates, and takes the folder
 * driver through its starts and stops. Stopping takes two steps: the scan thread is asked to end,
 * and OnScanThreadFinished, posted to the main loop, joins it and chooses between shutdown, port
 * detection and a new start. The mail thread gets its route from the settings through RunSync and
 * reports its status through Post, so both are handled on the main thread. Timers drive the status
 * poll, the export check after a Z report and the update check, and do nothing once m_shutDown is
 * set.
 */
#include "app/controller.h"

#include <fstream>
#include <system_error>
#include <utility>

#include "base/local_time.h"
#include "base/text.h"
#include "config/usb_drawer.h"
#include "driver/job_folders.h"
#include "export/declaration_pdf.h"

namespace tambo::app {

namespace fs = std::filesystem;

// The monitor receives this object as its DriverControl before construction has ended. That works
// because the monitor's constructor just stores the reference; it must not call the driver methods
// there.
Controller::Controller(base::Logger& log, base::Settings& settings, base::AppView& view,
                       base::EventLoop& loop, driver::ScanTimings scanTimings, UpdateSetup updates)
    : m_log(log),
      m_settings(settings),
      m_view(view),
      m_loop(loop),
      m_scanTimings(scanTimings),
      m_appFolder(log.AppFolder()),
      m_link(settings, log),
      m_monitor(m_link, settings, view, loop, *this),
      m_manualCif(settings, loop, m_cifView),
      m_destinations(settings, log),
      m_zMail(settings, log, m_clock,
              [this] {
                  // Asked on the thread that printed the Z report; the list lives on the main thread.
                  std::vector<mail::DestinationEmailAddress> copy;
                  // The printing thread waits here until its own copy is filled, so it never walks
                  // the list while the main thread changes it.
                  m_loop.RunSync([&] { copy = m_destinations.Entries(); });
                  return copy;
              }),
      m_commandHooks(view, loop, m_zMail),
      m_autoMail(
          settings, log, log.GetClock(), [this] { return m_destinations.Entries(); },
          [this](const fs::path& folder, std::string& error) { return MakeDeclarationPdf(folder, error); }),
      m_export(xmlexport::ExportServices{receipt::CommandThreadContext{m_link, loop, m_commandHooks, {}},
                                         settings, log, view, m_fmLibrary, m_autoMail, m_appFolder}),
      m_duk(settings, log, view, loop, m_appFolder),
      m_update(update::SelfUpdateServices{settings, log, view, loop, std::move(updates.program),
                                          update::LocalVersionText(), updates.mode, [this] { m_duk.Start(); },
                                          std::move(updates.restart)}) {
    m_link.SetMetrics(&m_metrics.Registry());
    m_destinations.Load();
    // Until a port is configured and the editor closed, the panel asks for a connection.
    m_monitor.SetConnectionEditMode(true);
    m_monitor.SetConnectionPage(static_cast<int>(base::ConnectionPage::NoConfiguration));
}

// Both threads were given a reference to this object, so they must be joined before its members
// are destroyed.
Controller::~Controller() {
    StopMailThread();
    if (m_scan) {
        m_scan->RequestStop();
        m_scan->Join();
    }
}

// The first poll runs at once, so the panel does not wait for a tick. After that the poll is due
// every 3 seconds, the export marker is looked at every 5 seconds and updates every 15 minutes
// (900000 ms).
void Controller::StartTimers() {
    m_monitor.PollPrinterStatus();
    m_loop.AddTimer(std::chrono::milliseconds(3000), [this] {
        // A tick that still arrives after Shutdown must not start another poll.
        if (!m_shutDown) {
            m_monitor.PollPrinterStatus();
        }
    });
    m_loop.AddTimer(std::chrono::milliseconds(5000), [this] { TimerExportMailAnaf(); });
    m_loop.AddTimer(std::chrono::milliseconds(900000), [this] { BackgroundChecks(); });  // TimerCheckUpdates
}

void Controller::BackgroundChecks() {
    if (!m_shutDown) {
        m_update.CheckForUpdates();  // its first check starts the DUK thread
    }
}

// A second call does nothing while a thread exists. m_mailThread is set only after a successful
// start, so a failed one can be tried again.
void Controller::StartMailThread() {
    if (m_mailThread) {
        return;
    }
    m_view.ShowEventLine("Tambo", "Creating Mail Thread", base::EventKind::Info, false);
    auto thread = std::make_unique<mail::Send_mail_thread>(m_log, m_clock, *this, m_scanTimings.mailInterval);
    std::string error;
    if (!thread->Start(error)) {
        m_view.ShowEventLine("Tambo", "Error starting EmailThread:" + error, base::EventKind::Error, false);
        m_log.LogError("Error starting EmailThread:" + error);
        return;
    }
    m_mailThread = std::move(thread);
    m_view.ShowEventLine("Tambo", "Mail Thread Created", base::EventKind::Info, false);
}

// Does nothing without a thread, so the destructor can call it whether or not the thread was
// stopped before.
void Controller::StopMailThread() {
    if (!m_mailThread) {
        return;
    }
    m_mailThread->RequestStop();
    m_mailThread->Join();
    m_mailThread.reset();
    m_view.ShowEventLine("Tambo", "Mail thread finished", base::EventKind::Info, false);
}

// Called from the mail thread, which blocks until the main thread has filled route and error; the
// references taken by the lambda stay valid for that long.
bool Controller::ReadMailRoute(mail::MailRoute& route, std::string& error) {
    bool ok = false;
    // The settings store is the main thread's.
    m_loop.RunSync([&] { ok = mail::ReadMailRoute(m_settings, route, error); });
    return ok;
}

bool Controller::MakeDeclarationPdf(const fs::path& exportFolder, std::string& error) {
    return xmlexport::GeneratePdf(m_appFolder, exportFolder, m_log, error);
}

// The comparison is made inside the posted task, so m_mailStatus is used on the main thread, and a
// repeated status is not drawn again.
void Controller::MailStatusChanged(const std::string& status) {
    m_loop.Post([this, status] {
        if (status != m_mailStatus) {
            m_mailStatus = status;
            m_view.ShowMailStatus(status);
        }
    });
}

void Controller::Message(const std::string& text) {
    // Without a visible window a message goes to the tray, as for every hidden start.
    if (m_view.IsMainWindowVisible()) {
        m_view.ShowMessageBox(text);
    } else {
        m_view.ShowTrayNotification(text, "Printare Oprita", base::NotifyLevel::Error);
    }
}

// Stopping here changes just the flag and the view: the scan thread must already be joined, as
// OnScanThreadFinished does. Starting checks and saves the folder before it creates the thread, so
// a check that fails leaves the driver off.
void Controller::SetDriverStarted(bool start) {
    if (!start) {
        m_driverStarted = false;
        // The scan thread drew the connection page itself meanwhile.
        m_monitor.ForgetConnectionPage();
        m_view.ShowDriverStarted(false);
        m_view.ShowEventLine("Tambo", "Driver oprit", base::EventKind::Info, false);
        return;
    }
    if (m_scan) {
        return;  // one scanning thread at a time
    }
    m_monitor.SetConnectionEditMode(false);
    std::string identityError;
    // The result is not tested: a printer that does not answer changes the page but does not keep
    // the driver from starting.
    m_monitor.ReadDeviceIdentity(true, identityError);
    base::Setting& folderSetting = m_settings.Get(base::keys::kScanFolder);
    // The folder box, where there is one, goes before the saved setting. An empty box is refused
    // with a message, while an empty setting without a box falls back to the default folder.
    std::string folderText = base::Trim(m_folderBox ? m_folderBox() : folderSetting.GetValue());
    if (folderText.empty() && m_folderBox) {
        Message("Nu ati ales un folderul de scanat.");
        return;
    }
    if (folderText.empty()) {
        folderText = DefaultScanFolder().string();  // what the folder box shows on a first start
    }
    const fs::path folder(folderText);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        const std::string missing = "Folderul \"" + folderText + "\" nu exista";
        // Only the default folder is created when missing. Any other missing path is reported, so
        // a mistyped one does not turn into a new empty folder.
        if (folder != DefaultScanFolder()) {
            Message(missing);
            return;
        }
        fs::create_directories(folder, ec);
        if (ec) {
            Message(missing);
            return;
        }
    }
    folderSetting.SetValue(folderText);
    std::string error;
    if (!folderSetting.SaveToLocalStorage(error)) {
        error = "SetDriverStarted Write ScanFolder | " + error;
        m_log.LogError(error);
        Message(error);
        return;
    }
    if (!driver::CreateJobFolders(folder, error)) {
        m_log.LogError(error);
        Message(error);
        return;
    }
    m_scan = std::make_unique<driver::Thread_scanare>(m_link, m_view, m_loop, *this, m_scanTimings);
    // The callback just posts, because OnScanThreadFinished joins the scan thread and a thread
    // cannot join itself.
    m_scan->Start([this] { m_loop.Post([this] { OnScanThreadFinished(); }); });
    m_driverStarted = true;
    m_view.ShowDriverStarted(true);
    m_view.ShowEventLine("Tambo", "Driver pornit; folder de scanare: " + folderText, base::EventKind::Success,
                         false);
}

// The action waits in m_pendingAction until the scan thread has ended; without a thread it is
// carried out at once. A later call replaces an action that still waits. m_stopRequested tells
// paused callers that someone else wanted the stop too.
void Controller::RequestDriverStop(int pendingAction) {
    m_pendingAction = pendingAction;
    m_stopRequested = true;
    if (m_scan) {
        m_scan->RequestStop();
    } else {
        OnScanThreadFinished();
    }
}

void Controller::OnScanThreadFinished() {
    bool wasRunning = false;
    if (m_scan) {
        m_scan->Join();
        // The thread object goes before any follow-up, or SetDriverStarted(true) would turn back
        // at its check for one scanning thread.
        m_scan.reset();
        SetDriverStarted(false);
        wasRunning = true;
    }
    // The requests are taken and cleared before any of them is carried out, since a waiter or a
    // follow-up may start the driver or ask for another stop.
    const int pending = m_pendingAction;
    m_pendingAction = kPendingNothing;
    const bool startAgain = std::exchange(m_startWhenScanEnded, false);
    // A detection over HTTP restarts the driver it stopped, unless someone else wanted it stopped
    // too (Stop, Exit, article clearing).
    const bool stoppedByOthers = std::exchange(m_stopRequested, false);
    // Moved out first, so a callback that pauses again joins a fresh list instead of growing the
    // one being walked.
    auto waiters = std::move(m_pauseWaiters);
    m_pauseWaiters.clear();
    for (auto& done : waiters) {
        // A pause alone gives true, and the caller may resume the driver. If RequestDriverStop was
        // also called meanwhile it gives false, and the driver should stay off.
        done(wasRunning && !stoppedByOthers);
    }
    // Shutdown goes before detection, and detection before a plain start. A start wanted together
    // with a detection is not lost, because the detection restarts the driver when it ends.
    if (pending == kPendingShutdown) {
        Shutdown();
    } else if (pending == kPendingAutoDetect) {
        m_monitor.RunAutoDetection(true);
    } else if (startAgain) {
        SetDriverStarted(true);
    }
}

// With a thread still present the start is just noted for OnScanThreadFinished. Nothing here asks
// that thread to stop; the caller must have done so.
void Controller::StartDriverWhenScanEnded() {
    if (m_scan) {
        m_startWhenScanEnded = true;
    } else {
        SetDriverStarted(true);
    }
}

// Calls done(false) at once when nothing runs, otherwise calls it from OnScanThreadFinished.
// Several callers can wait for the same stop. Unlike RequestDriverStop it leaves m_stopRequested
// alone, so the waiters can be told to resume.
void Controller::PauseDriver(std::function<void(bool wasRunning)> done) {
    if (!m_scan) {
        done(false);
        return;
    }
    m_pauseWaiters.push_back(std::move(done));
    m_scan->RequestStop();
}

// An exit asked for during the pause wins: the driver is not started again.
void Controller::ResumeDriver() {
    if (!m_shutDown && m_pendingAction != kPendingShutdown) {
        SetDriverStarted(true);
    }
}

void Controller::VatRatesChanged() {
    if (m_scan) {
        m_scan->InvalidateVatRates();
    }
}

void Controller::ReadDeviceIdentity() {
    std::string error;
    m_monitor.ReadDeviceIdentity(true, error);
}

// Repeated calls change nothing. With the driver on, Shutdown is put off until
// OnScanThreadFinished finds the pending action.
void Controller::RequestExit() {
    if (m_pendingAction == kPendingShutdown || m_shutDown) {
        return;
    }
    if (m_driverStarted) {
        m_view.ShowEventLine("Tambo", "Oprire: se termina bonul in lucru", base::EventKind::Info, false);
        RequestDriverStop(kPendingShutdown);
    } else {
        Shutdown();
    }
}

void Controller::Shutdown() {
    if (m_shutDown) {
        return;
    }
    // From here on the timer callbacks and ResumeDriver do nothing, even if the loop still runs
    // some tasks.
    m_shutDown = true;
    // The settings are released by the application once the HTTP server, which reads them from
    // its own threads, has stopped.
    m_loop.Quit();
}

void Controller::PrinterStatusChanged(const std::string& statusBytes) {
    m_monitor.StatusReported(statusBytes);
}

// Returns true with an empty message when the printer and the driver can take a job, otherwise
// false with the first reason found. The connection is judged before the driver, so a printer that
// does not answer is reported even with the driver off.
bool Controller::ThePrinterIsAvailableNoUI(std::string& message) {
    message.clear();
    devicelink::FiscalPrinterStatus current;
    bool readNow = false;
    // Only tried: a busy link never holds up an HTTP request; the last known status is judged.
    if (m_log.TryEnterTraced(m_link.Lock(), "ThePrinterIsAvailableNoUI")) {
        std::string error;
        const bool ok = m_link.ReadDiagnostics(false, &current, error).has_value();
        // The link is given back before the result is judged, so the early return on failure does
        // not leave it locked.
        m_log.LeaveTraced(m_link.Lock(), "ThePrinterIsAvailableNoUI");
        if (!ok) {
            message = "Lipsa conexiune cu imprimanta fiscala";
            return false;
        }
        readNow = true;
    } else if (const std::string last = m_link.LastStatusBytes(); last.size() == 6) {
        // The scan thread reports its status only after a pass; the last answer it got during the
        // job is newer (a Z report may have fallen due meanwhile).
        current.Update(last);
        readNow = true;
    }
    if (!m_driverStarted) {
        message = "Fiscal Driver processing is off";
        return false;
    }
    if (m_scan) {
        if (std::string journal = m_scan->JournalProblem(); !journal.empty()) {
            message = std::move(journal);  // nothing runs until its record can be kept
            return false;
        }
    }
    if (!readNow && !m_monitor.PrinterIdentified()) {
        message = "Printer status is not known yet";
        return false;
    }
    // The monitor's status is the last resort, used when the link was busy and had no six-byte
    // answer to offer.
    const devicelink::FiscalPrinterStatus& status = readNow ? current : m_monitor.PrinterStatus();
    const devicelink::FiscalPrinteStatusItem* printing = status.Item(26, true);
    // Only an item that is present and off blocks the job; a missing one lets the check go on.
    if (printing != nullptr && !printing->CurrentValue) {
        message = "Mod lucru NON conexiune PC, puneti casa in conexiune PC";
        return false;
    }
    std::string text;
    devicelink::PrinterStateText(status, text);
    if (!text.empty()) {
        message = text;
        return false;
    }
    return true;
}

void Controller::AutomaticExportCheck() {
    if (m_shutDown) {
        return;
    }
    m_log.LogActivity("Automatic fiscal memory export check");
    const std::tm now = base::LocalTime(m_log.GetClock().Now());
    // tm_year counts from 1900 and tm_mon from 0, so March 2025 arrives as 125 and 2 and is passed
    // on as 2025 and 3.
    m_export.AutomaticExportCheck({now.tm_year + 1900, now.tm_mon + 1}, m_view.IsExportWindowVisible());
}

// A z_operation file in the program's folder asks for an export check, which runs once the file
// has been left unwritten for the set delay. With 4 minutes and a file written at 12:00, ticks
// before 12:04 return; another write starts the wait over.
void Controller::TimerExportMailAnaf() {
    if (m_shutDown || m_articleClearingRunning || (m_driverStarted && !m_scanningActive)) {
        return;
    }
    const fs::path marker = m_appFolder / "z_operation";
    std::error_code ec;
    if (!fs::exists(marker, ec)) {
        return;
    }
    int delay = 4;
    try {
        // A negative setting counts as 0, so the check runs on the next tick. If reading it
        // throws, the delay stays at 4 minutes.
        delay = std::max(0, m_settings.Get(base::keys::kZOperationsMinutesDelay).GetIntValue());
    } catch (const std::exception& e) {
        m_log.LogError(std::string("TimerExportMailAnafTimer: ") + e.what());
    }
    const auto written = fs::last_write_time(marker, ec);
    // The time now comes from the file clock, because file times need not share an epoch with the
    // system clock.
    if (ec || written + std::chrono::minutes(delay) > fs::file_time_type::clock::now()) {
        return;
    }
    AutomaticExportCheck();
    // Removed after the check, so a run that ends before this point leaves the request for the
    // next one.
    fs::remove(marker, ec);
}

std::string Controller::MetricsText() {
    ScrapeSources sources;
    sources.appFolder = m_appFolder;
    const std::string folder = base::Trim(m_settings.Get(base::keys::kScanFolder).GetValue());
    // An empty setting means the default folder, as it does when the driver starts without a
    // folder box.
    sources.scanFolder = folder.empty() ? DefaultScanFolder() : fs::path(folder);
    sources.jobExtensions = m_settings.Get(base::keys::kExtensiiBon).GetValue();
    sources.statusBytes = m_link.LastStatusBytes();
    return m_metrics.Text(sources);
}

bool Controller::OpenCashDrawer(std::string& error) {
    return config::OpenUsbDrawer(m_settings, error);
}

}  // namespace tambo::app
