#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/command_hooks.h"
#include "app/connection_monitor.h"
#include "base/app_view.h"
#include "base/logging.h"
#include "base/settings.h"
#include "devicelink/device_link.h"
#include "driver/scan_thread.h"

namespace tambo::app {

// The window-free part of the main window: starts and stops the folder driver, watches the
// Z report marker and shuts the program down in order. Runs on the main thread.
class Controller final : public driver::ScanOwner, public DriverControl {
  public:
    Controller(base::Logger& log, base::Settings& settings, base::AppView& view, base::EventLoop& loop,
               driver::ScanTimings scanTimings = {});
    ~Controller() override;

    void StartTimers();
    void SetDriverStarted(bool start) override;
    void RequestDriverStop(int pendingAction) override;
    void OnScanThreadFinished();
    // Exit: stop the driver first (its job is finished), then shut down.
    void RequestExit();
    void Shutdown();
    void TimerExportMailAnaf();
    void AutomaticExportCheck();

    bool DriverStarted() const override { return m_driverStarted; }
    std::filesystem::path DefaultScanFolder() const { return m_appFolder / "Bonuri"; }
    devicelink::DeviceLink& Link() { return m_link; }
    receipt::ReceiptHooks& UserCommandHooks() { return m_commandHooks; }
    // The connection panel and editor; the window calls its handlers directly.
    ConnectionMonitor& Monitor() { return m_monitor; }

    // Whether a job may be queued now; the message says why not. Main thread only.
    bool ThePrinterIsAvailableNoUI(std::string& message);

    // ScanOwner
    void ScanningActiveChanged(bool active) override { m_scanningActive = active; }
    void PrinterStatusChanged(const std::string& statusBytes) override;
    bool OpenCashDrawer(std::string& error) override;

  private:
    void Message(const std::string& text);

    base::Logger& m_log;
    base::Settings& m_settings;
    base::AppView& m_view;
    base::EventLoop& m_loop;
    driver::ScanTimings m_scanTimings;
    std::filesystem::path m_appFolder;
    devicelink::DeviceLink m_link;
    CommandHooks m_commandHooks;
    ConnectionMonitor m_monitor;  // after the link it uses
    std::unique_ptr<driver::Thread_scanare> m_scan;
    bool m_driverStarted = false;
    bool m_scanningActive = false;
    bool m_shutDown = false;
    int m_pendingAction = kPendingNothing;
};

}  // namespace tambo::app
