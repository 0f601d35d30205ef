#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/command_hooks.h"
#include "app/connection_monitor.h"
#include "app/driver_metrics.h"
#include "base/app_view.h"
#include "base/logging.h"
#include "base/settings.h"
#include "config/article_clearing.h"
#include "config/manual_cif.h"
#include "devicelink/device_link.h"
#include "driver/scan_thread.h"
#include "export/duk_operations.h"
#include "export/export_mail.h"
#include "export/export_window.h"
#include "export/fiscal_memory_library.h"
#include "httpapi/device_access.h"
#include "mail/destinations.h"
#include "mail/send_mail_thread.h"
#include "mail/z_report_mail.h"
#include "update/self_update.h"

namespace tambo::app {

// How this run updates itself: the program file, whether it may replace it, and how it restarts.
struct UpdateSetup {
    std::filesystem::path program;
    update::UpdateMode mode = update::UpdateMode::CheckOnly;
    std::function<void(const std::filesystem::path& program)> restart;
};

// The window-free part of the main window: starts and stops the folder driver, watches the
// Z report marker and shuts the program down in order. Runs on the main thread.
class Controller final : public driver::ScanOwner,
                         public DriverControl,
                         public config::ArticleClearingOwner,
                         public httpapi::DriverAccess,
                         public mail::MailThreadOwner {
  public:
    // Destroyed on the main thread after its loop has ended: the DUK thread waits on that loop.
    Controller(base::Logger& log, base::Settings& settings, base::AppView& view, base::EventLoop& loop,
               driver::ScanTimings scanTimings = {}, UpdateSetup updates = {});
    ~Controller() override;

    void StartTimers();
    // The mail sender, for the life of the program; stopped first at the end.
    void StartMailThread();
    void StopMailThread();
    const std::string& MailStatus() const { return m_mailStatus; }
    // A wait for one mail (the final export dialog) starts from an empty status.
    void ClearMailStatus() { m_mailStatus.clear(); }
    void SetDriverStarted(bool start) override;
    // The window's folder box: the driver starts on what it holds (empty: nothing chosen). Without
    // one the stored folder is used, the default when none is stored.
    void SetFolderBox(std::function<std::string()> box) { m_folderBox = std::move(box); }
    void RequestDriverStop(int pendingAction) override;
    // "Start Driver Rezident": a start by hand cancels what a stop had left pending.
    void StartDriverCommand() {
        m_pendingAction = kPendingNothing;
        SetDriverStarted(true);
    }
    void OnScanThreadFinished();
    // Exit: stop the driver first (its job is finished), then shut down.
    void RequestExit();
    void Shutdown();
    void TimerExportMailAnaf();
    // The automatic fiscal-memory export check for the program clock's month.
    void AutomaticExportCheck();
    xmlexport::ExportWindowLogic& Export() { return m_export; }
    // While the automatic export runs, the window's "Export XML" buttons do nothing.
    bool AutomaticExportRunning() const { return m_autoMail.AutomaticExport(); }
    // The declaration PDF of an export folder, as the automatic export's mail makes it.
    bool MakeDeclarationPdf(const std::filesystem::path& exportFolder, std::string& error);
    // At the first showing of the window (at start without one) and every 15 minutes: the DUK
    // maintenance thread once per run, then the version check.
    void BackgroundChecks();
    update::SelfUpdate& Updates() { return m_update; }

    bool DriverStarted() const override { return m_driverStarted; }
    base::Logger& Log() { return m_log; }
    base::EventLoop& Loop() { return m_loop; }
    std::filesystem::path DefaultScanFolder() const { return m_appFolder / "Bonuri"; }
    devicelink::DeviceLink& Link() { return m_link; }
    receipt::ReceiptHooks& UserCommandHooks() { return m_commandHooks; }
    // The connection panel and editor; the window calls its handlers directly.
    ConnectionMonitor& Monitor() { return m_monitor; }

    // The customer's fiscal code for the next receipt; the window shows it through its own view.
    config::ManualCif& ManualCif() { return m_manualCif; }
    void SetManualCifView(config::ManualCifView* view) { m_cifView.target = view; }

    // Whether a job may be queued now; the message says why not. Main thread only.
    bool ThePrinterIsAvailableNoUI(std::string& message);

    // The report mail destinations, loaded at start-up; main thread only.
    mail::DestinationList& Destinations() { return m_destinations; }

    // GET /metrics: the counters and what the folders and the link's last answer show now. Any
    // thread; it never talks to the register.
    std::string MetricsText();

    // ScanOwner
    void JobFiled(const driver::FiledJob& job) override { m_metrics.JobFiled(job); }
    void ZReportPrinted(receipt::DeviceSession& session, const std::string& zNumber) override {
        m_zMail.GenerateZReportForMail(session, zNumber);
    }
    void ScanningActiveChanged(bool active) override { m_scanningActive = active; }
    void PrinterStatusChanged(const std::string& statusBytes) override;
    bool OpenCashDrawer(std::string& error) override;
    std::string ManualClientCode() override { return m_manualCif.GetManualCif(); }
    void ClearManualClientCode() override { m_manualCif.SetManualCif(""); }
    bool DeviceIdentityKnown() const override { return m_monitor.IdentityShown(); }
    void ReadDeviceIdentity() override;

    // ArticleClearingOwner
    void SetArticleClearingRunning(bool running) override { m_articleClearingRunning = running; }
    void StartDriverWhenScanEnded() override;
    bool ArticleClearingRunning() const { return m_articleClearingRunning; }

    // MailThreadOwner
    bool ReadMailRoute(mail::MailRoute& route, std::string& error) override;
    void MailStatusChanged(const std::string& status) override;

    // DriverAccess
    void PauseDriver(std::function<void(bool wasRunning)> done) override;
    void ResumeDriver() override;
    void VatRatesChanged() override;

  private:
    // Shows the code panel in the window once it has one; nothing without a window.
    struct CifViewRelay final : config::ManualCifView {
        config::ManualCifView* target = nullptr;
        void CifPanelVisible(bool visible) override {
            if (target != nullptr) {
                target->CifPanelVisible(visible);
            }
        }
        void CifBoxChanged(const config::CifBox& box) override {
            if (target != nullptr) {
                target->CifBoxChanged(box);
            }
        }
        void CifButtonChanged(const config::CifButton& button) override {
            if (target != nullptr) {
                target->CifButtonChanged(button);
            }
        }
        void ReplacePanelVisible(bool visible) override {
            if (target != nullptr) {
                target->ReplacePanelVisible(visible);
            }
        }
    };

    void Message(const std::string& text);

    base::Logger& m_log;
    base::Settings& m_settings;
    base::AppView& m_view;
    base::EventLoop& m_loop;
    driver::ScanTimings m_scanTimings;
    std::filesystem::path m_appFolder;
    DriverMetrics m_metrics;  // before the link that counts into it
    devicelink::DeviceLink m_link;
    ConnectionMonitor m_monitor;  // after the link it uses
    CifViewRelay m_cifView;
    config::ManualCif m_manualCif;  // after its view
    base::SystemClock m_clock;
    mail::DestinationList m_destinations;
    mail::ZReportMail m_zMail;    // after the list it copies
    CommandHooks m_commandHooks;  // after the Z mail it makes
    xmlexport::FiscalMemoryLibrary m_fmLibrary;
    xmlexport::AutoExportMail m_autoMail;
    xmlexport::ExportWindowLogic m_export;  // after the link, hooks, library and mail it uses
    xmlexport::DUKOperations m_duk;
    update::SelfUpdate m_update;  // after the DUK thread it starts
    std::unique_ptr<mail::Send_mail_thread> m_mailThread;
    std::string m_mailStatus;
    std::unique_ptr<driver::Thread_scanare> m_scan;
    bool m_driverStarted = false;
    bool m_scanningActive = false;
    bool m_shutDown = false;
    bool m_articleClearingRunning = false;
    bool m_startWhenScanEnded = false;
    bool m_stopRequested = false;  // by RequestDriverStop since the scan thread started
    int m_pendingAction = kPendingNothing;
    // Port detections over HTTP waiting for the scan thread's end.
    std::vector<std::function<void(bool)>> m_pauseWaiters;
    std::function<std::string()> m_folderBox;
};

}  // namespace tambo::app
