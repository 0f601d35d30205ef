// tambo_daisy [AUTO_START_REZIDENT|FOREGROUND] [--headless] [--app-dir DIR] [--http-port N] [--emulator]
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/controller.h"
#include "app/headless.h"
#include "app/single_instance.h"
#include "base/clock.h"
#include "base/logging.h"
#include "base/platform.h"
#include "base/settings.h"
#include "base/text.h"
#include "emulator/emulator.h"
#include "httpapi/http_server.h"

namespace {

struct Options {
    std::string firstArgument;
    bool headless = false;
    std::filesystem::path appFolder;
    int httpPort = 4040;
    bool emulator = false;
};

int Usage() {
    std::cerr << "usage: tambo_daisy [AUTO_START_REZIDENT|FOREGROUND] [--headless] [--app-dir DIR] "
                 "[--http-port N] [--emulator]\n";
    return 2;
}

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--emulator") {
            options.emulator = true;
        } else if (arg == "--app-dir" && i + 1 < argc) {
            options.appFolder = argv[++i];
        } else if (arg == "--http-port" && i + 1 < argc) {
            int port = 0;
            if (!tambo::base::ParseInt(argv[++i], port) || port <= 0 || port > 65535) {
                return false;
            }
            options.httpPort = port;
        } else if (arg.rfind("--", 0) == 0) {
            return false;
        } else if (options.firstArgument.empty()) {
            options.firstArgument = arg;  // only the first plain argument is ever read
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tambo;
    // Signals are taken by one thread of ours; block them before any other thread exists.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Options options;
    if (!Parse(argc, argv, options)) {
        return Usage();
    }
    if (options.appFolder.empty()) {
        options.appFolder = base::ExecutableFolder();
    }
    std::error_code ec;
    std::filesystem::create_directories(options.appFolder, ec);
    options.appFolder = std::filesystem::absolute(options.appFolder, ec);
    std::filesystem::current_path(options.appFolder, ec);

    app::SingleInstance instance(options.appFolder);
    if (!instance.Acquire()) {
        std::string error;
        if (instance.Send("restore", error)) {
            std::cout << "Tambo Daisy already runs for " << options.appFolder.string()
                      << "; asked it to show its window." << std::endl;
        } else {
            std::cout << "Tambo Daisy already runs for " << options.appFolder.string() << " (" << error
                      << ")." << std::endl;
        }
        return 0;
    }

    app::HeadlessView view(std::cout);
    app::HeadlessEventLoop loop;
    if (!options.headless) {
        view.ShowEventLine("Tambo", "This build has no desktop windows: running headless", 1, false);
    }
    base::SystemClock clock;
    base::Logger log(options.appFolder, clock);
    base::Settings settings(log, options.appFolder);
    std::string error;
    const bool settingsOk = settings.Init(error);
    if (!settingsOk) {
        view.ShowEventLine("Tambo", error, 5, false);
    }

    std::unique_ptr<emulator::Emulator> emu;
    if (options.emulator && settingsOk) {
        emu = std::make_unique<emulator::Emulator>();
        if (!emu->Start(error)) {
            view.ShowEventLine("Emulator", error, 5, false);
            return 1;
        }
        // In memory only: the pseudo-terminal is gone with this process.
        settings.GetSetting("SerialComPort")->SetValue(emu->PortPath());
        view.ShowEventLine("Emulator", "Register emulator on " + emu->PortPath(), 1, false);
    }

    std::unique_ptr<app::Controller> controller;
    if (settingsOk) {
        driver::ScanTimings timings;
        // For tests: a shorter pause after each notification.
        if (const char* pause = std::getenv("TAMBO_NOTIFY_PAUSE_MS")) {
            int ms = 0;
            if (base::ParseInt(pause, ms) && ms >= 0) {
                timings.notifyPause = std::chrono::milliseconds(ms);
            }
        }
        controller = std::make_unique<app::Controller>(log, settings, view, loop, timings);
        controller->StartTimers();
        const std::string first = base::ToUpperAscii(options.firstArgument);
        const bool configured = settings.IsSerialPortConfigured();
        // Without windows there is nobody to press Start: a configured driver always starts, as with
        // AUTO_START_REZIDENT.
        (void)first;
        if (configured) {
            controller->SetDriverStarted(true);
        } else {
            view.ShowEventLine("Tambo", "Portul casei de marcat nu este configurat: driverul nu porneste", 5,
                               false);
        }
    }

    std::unique_ptr<httpapi::TTamboHttpServer> http;
    if (controller) {
        // The readiness check runs on the main thread, like every look at the controller.
        http = std::make_unique<httpapi::TTamboHttpServer>(settings, log, [&](std::string& message) {
            bool ready = false;
            loop.RunSync([&] { ready = controller->ThePrinterIsAvailableNoUI(message); });
            return ready;
        });
        if (http->Start("127.0.0.1", options.httpPort, error)) {
            view.ShowEventLine(
                "Server HTTP",
                "HTTP server started on " + http->GetAddress() + ":" + std::to_string(http->GetPort()), 4,
                false);
        } else {
            view.ShowEventLine("Server HTTP", error, 5, false);
            log.LogError(error);
        }
    }

    if (!instance.Listen(
            [&](const std::string& request) {
                if (request == "restore") {
                    loop.Post([&] { view.RestoreWindow(); });
                } else if (request == "export-check" && controller) {
                    loop.Post([&] { controller->AutomaticExportCheck(); });
                }
            },
            error)) {
        log.LogError("SingleInstance: " + error);
    }

    std::thread signalWaiter([&] {
        for (;;) {
            int received = 0;
            sigwait(&signals, &received);
            if (received == SIGUSR1) {
                return;
            }
            loop.Post([&] {
                if (controller) {
                    controller->RequestExit();
                } else {
                    loop.Quit();
                }
            });
        }
    });

    loop.Run();
    // No request may reach the controller once it is gone.
    http.reset();
    controller.reset();
    if (emu) {
        emu->Stop();
    }
    pthread_kill(signalWaiter.native_handle(), SIGUSR1);
    signalWaiter.join();
    view.ShowEventLine("Tambo", "Oprit", 1, false);
    return 0;
}
