#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/app_view.h"
#include "base/clock.h"
#include "driver/scan_thread.h"

namespace tambo::base {
class Logger;
class Settings;
}  // namespace tambo::base

namespace tambo::emulator {
class Emulator;
}

namespace tambo::httpapi {
class TTamboHttpServer;
}

namespace tambo::app {

class Controller;
class SingleInstance;

struct ApplicationOptions {
    std::filesystem::path appFolder;
    std::string firstArgument;  // AUTO_START_REZIDENT, FOREGROUND or empty
    int httpPort = 4040;        // 0: any free port (tests)
    bool emulator = false;      // the built-in register on a pseudo-terminal
    driver::ScanTimings scanTimings;
    bool headless = true;           // no windows: updates are checked and logged, never applied
    std::filesystem::path program;  // the program file updates replace; empty: the running one
    // This run's own options (folder, port, emulator): a restart or a session start passes them on.
    std::vector<std::string> runOptions;
};

// What the first command-line argument asks for; it is read only when the port is configured.
enum class StartRequest { Normal, Resident, Foreground };
StartRequest ReadStartRequest(const std::string& firstArgument, bool portConfigured);

// Owns the long-lived objects of one run (logger, settings, emulator, controller, HTTP server)
// and takes them down in one known order: the HTTP server first, since its handlers use all
// the others; the settings are released only after nothing can read them any more.
class Application {
  public:
    Application(ApplicationOptions options, base::AppView& view, base::EventLoop& loop, base::Clock& clock);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Builds everything and starts the driver and the HTTP server. False only when the program
    // cannot run at all (the emulator did not start); other failures are shown and it runs on.
    bool Start(std::string& error);
    // On the main thread: stop the driver (its job in hand is finished), then end the loop.
    void RequestExit();
    // After the loop has ended: the teardown in order. Called by the destructor too.
    void Stop();

    // Tasks from the single-instance socket ("restore", "export-check"), on the main thread.
    void HandleInstanceRequest(const std::string& request);

    // Set when a new version was swapped in: after Stop, start it (AUTO_START_REZIDENT).
    const std::filesystem::path& RestartProgram() const { return m_restartProgram; }

    base::Logger& Log() { return *m_log; }
    // Null when the settings could not be read: the window then stays without the rest.
    Controller* GetController() { return m_controller.get(); }
    base::Settings* GetSettings() { return m_settingsOk ? m_settings.get() : nullptr; }
    // The built-in register (--emulator); null without one.
    emulator::Emulator* GetEmulator() { return m_emulator.get(); }
    const ApplicationOptions& Options() const { return m_options; }
    // Why the settings could not be read; empty when they were.
    const std::string& StartError() const { return m_startError; }
    StartRequest Request() const { return m_request; }
    int HttpPort() const;

  private:
    void StartHttpServer();

    ApplicationOptions m_options;
    base::AppView& m_view;
    base::EventLoop& m_loop;
    base::Clock& m_clock;
    std::unique_ptr<base::Logger> m_log;
    std::unique_ptr<base::Settings> m_settings;
    bool m_settingsOk = false;
    std::unique_ptr<emulator::Emulator> m_emulator;
    std::unique_ptr<Controller> m_controller;
    std::unique_ptr<httpapi::TTamboHttpServer> m_http;
    bool m_stopped = false;
    StartRequest m_request = StartRequest::Normal;
    std::string m_startError;
    std::filesystem::path m_restartProgram;
};

// After a new version took the program's place and this copy stopped: lets the folder go, waits
// 200 ms and starts the program hidden with its driver running: AUTO_START_REZIDENT, then this
// run's own options (its folder, port, emulator), so the new copy runs where this one did.
bool StartNewVersion(SingleInstance& instance, const std::filesystem::path& program,
                     const std::vector<std::string>& options, std::string& error);

}  // namespace tambo::app
