#include "app/application.h"

#include <chrono>
#include <thread>

#include "app/controller.h"
#include "app/single_instance.h"
#include "base/logging.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/text.h"
#include "emulator/emulator.h"
#include "httpapi/http_server.h"

namespace tambo::app {

Application::Application(ApplicationOptions options, base::AppView& view, base::EventLoop& loop,
                         base::Clock& clock)
    : m_options(std::move(options)), m_view(view), m_loop(loop), m_clock(clock) {}

Application::~Application() {
    Stop();
}

bool Application::Start(std::string& error) {
    m_log = std::make_unique<base::Logger>(m_options.appFolder, m_clock);
    m_settings = std::make_unique<base::Settings>(*m_log, m_options.appFolder);
    m_settingsOk = m_settings->Init(error);
    if (!m_settingsOk) {
        m_startError = error;
        m_view.ShowEventLine("Tambo", error, base::EventKind::Error, false);
        return true;  // runs on without a driver, so the user can see why
    }
    if (m_options.emulator) {
        m_emulator = std::make_unique<emulator::Emulator>();
        if (!m_emulator->Start(error)) {
            m_view.ShowEventLine("Emulator", error, base::EventKind::Error, false);
            return false;
        }
        // In memory only: the pseudo-terminal is gone with this process.
        m_settings->Get(base::keys::kSerialComPort).SetValue(m_emulator->PortPath());
        m_view.ShowEventLine("Emulator", "Register emulator on " + m_emulator->PortPath(),
                             base::EventKind::Info, false);
    }
    UpdateSetup updates;
    std::error_code ec;
    updates.program =
        m_options.program.empty() ? std::filesystem::read_symlink("/proc/self/exe", ec) : m_options.program;
    updates.mode = update::DetectUpdateMode(updates.program, m_options.headless);
    updates.restart = [this](const std::filesystem::path& program) {
        m_restartProgram = program;
        RequestExit();  // the driver finishes its job first
    };
    m_controller = std::make_unique<Controller>(*m_log, *m_settings, m_view, m_loop, m_options.scanTimings,
                                                std::move(updates));
    m_controller->StartTimers();
    m_controller->StartMailThread();
    const bool configured = m_settings->IsSerialPortConfigured();
    m_request = ReadStartRequest(m_options.firstArgument, configured);
    // Without windows there is nobody to press Start: a configured driver always starts, as with
    // AUTO_START_REZIDENT.
    if (configured && (m_options.headless || m_request == StartRequest::Resident)) {
        m_controller->SetDriverStarted(true);
    } else if (configured) {
        m_controller->Monitor().SetConnectionEditMode(false);
    } else if (m_options.headless) {
        m_view.ShowEventLine("Tambo", "Portul casei de marcat nu este configurat: driverul nu porneste",
                             base::EventKind::Error, false);
    }
    StartHttpServer();
    // Without a window to show, the background checks start with the program; the window starts
    // them when it is first shown.
    if (m_options.headless) {
        m_controller->BackgroundChecks();
    }
    return true;
}

void Application::StartHttpServer() {
    // The readiness check runs on the main thread, like every look at the controller.
    httpapi::DeviceOperations operations;
    operations.link = &m_controller->Link();
    operations.loop = &m_loop;
    operations.hooks = &m_controller->UserCommandHooks();
    operations.driver = m_controller.get();
    m_http = std::make_unique<httpapi::TTamboHttpServer>(
        *m_settings, *m_log,
        [this](std::string& message) {
            bool ready = false;
            m_loop.RunSync(
                [&] { ready = m_controller != nullptr && m_controller->ThePrinterIsAvailableNoUI(message); });
            return ready;
        },
        httpapi::HttpServerLimits{}, operations);
    m_http->SetMetricsSource([controller = m_controller.get()] { return controller->MetricsText(); });
    std::string error;
    if (m_http->Start("127.0.0.1", m_options.httpPort, error)) {
        m_view.ShowEventLine(
            "Server HTTP",
            "HTTP server started on " + m_http->GetAddress() + ":" + std::to_string(m_http->GetPort()),
            base::EventKind::Success, false);
    } else {
        m_view.ShowEventLine("Server HTTP", error, base::EventKind::Error, false);
        m_log->LogError(error);
    }
}

void Application::RequestExit() {
    if (m_controller) {
        m_controller->RequestExit();
    } else {
        m_loop.Quit();
    }
}

void Application::HandleInstanceRequest(const std::string& request) {
    if (request == "restore") {
        m_view.RestoreWindow();
    } else if (request == "export-check" && m_controller) {
        m_controller->AutomaticExportCheck();
    }
}

int Application::HttpPort() const {
    return m_http ? m_http->GetPort() : 0;
}

void Application::Stop() {
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    if (m_http) {
        m_http->Stop();  // no handler may run once what it reads is going away
        m_http.reset();
        m_view.ShowEventLine("Server HTTP", "Server HTTP oprit", base::EventKind::Info, false);
    }
    m_controller.reset();  // joins the scan thread if it still runs
    if (m_settings) {
        m_settings->Release();
        m_view.ShowEventLine("Tambo", "Setari eliberate", base::EventKind::Info, false);
    }
    if (m_emulator) {
        m_emulator->Stop();
    }
}

StartRequest ReadStartRequest(const std::string& firstArgument, bool portConfigured) {
    if (!portConfigured || firstArgument.empty()) {
        return StartRequest::Normal;
    }
    const std::string request = base::ToUpperAscii(firstArgument);
    if (request == "AUTO_START_REZIDENT") {
        return StartRequest::Resident;
    }
    return request == "FOREGROUND" ? StartRequest::Foreground : StartRequest::Normal;
}

bool StartNewVersion(SingleInstance& instance, const std::filesystem::path& program,
                     const std::vector<std::string>& options, std::string& error) {
    // The new copy must find the folder free, or it would only ask us to show our window.
    instance.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::string> argv{program.string(), "AUTO_START_REZIDENT"};
    argv.insert(argv.end(), options.begin(), options.end());
    return base::StartDetached(argv, program.parent_path(), error) > 0;
}

}  // namespace tambo::app
