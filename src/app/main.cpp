// tambo_daisy [AUTO_START_REZIDENT|FOREGROUND] [--headless] [--app-dir DIR] [--http-port N] [--emulator]
// tambo_daisy --export-check [--app-dir DIR]   asks the running copy for the automatic export check
// tambo_daisy --version                         prints "tambo_daisy MAJOR.BUILD"
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/frontend.h"
#include "app/single_instance.h"
#include "base/clock.h"
#include "base/logging.h"
#include "base/platform.h"
#include "base/text.h"
#include "update/self_update.h"

namespace {

struct Options {
    std::string firstArgument;
    bool headless = false;
    std::filesystem::path appFolder;
    int httpPort = 4040;
    bool emulator = false;
    bool exportCheck = false;
    bool version = false;
    bool appFolderGiven = false;
    bool httpPortGiven = false;
};

// What a restarted copy needs to run where this one ran (the folder made absolute by then).
std::vector<std::string> RestartOptions(const Options& options) {
    std::vector<std::string> arguments;
    if (options.headless) {
        arguments.emplace_back("--headless");
    }
    if (options.appFolderGiven) {
        arguments.insert(arguments.end(), {"--app-dir", options.appFolder.string()});
    }
    if (options.httpPortGiven) {
        arguments.insert(arguments.end(), {"--http-port", std::to_string(options.httpPort)});
    }
    if (options.emulator) {
        arguments.emplace_back("--emulator");
    }
    return arguments;
}

int Usage() {
    std::cerr << "usage: tambo_daisy [AUTO_START_REZIDENT|FOREGROUND] [--headless] [--app-dir DIR] "
                 "[--http-port N] [--emulator]\n"
                 "       tambo_daisy --export-check [--app-dir DIR]\n"
                 "       tambo_daisy --version\n";
    return 2;
}

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--emulator") {
            options.emulator = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--export-check") {
            options.exportCheck = true;
        } else if (arg == "--app-dir" && i + 1 < argc) {
            options.appFolder = argv[++i];
            options.appFolderGiven = true;
        } else if (arg == "--http-port" && i + 1 < argc) {
            int port = 0;
            if (!tambo::base::ParseInt(argv[++i], port) || port <= 0 || port > 65535) {
                return false;
            }
            options.httpPort = port;
            options.httpPortGiven = true;
        } else if (arg.rfind("--", 0) == 0) {
            return false;
        } else if (options.firstArgument.empty()) {
            options.firstArgument = arg;  // only the first plain argument is ever read
        }
    }
    return true;
}

// A stop must never hang the till's PC: if the orderly shutdown has not ended this long after the
// signal, the process ends anyway (the job journal settles an interrupted job at the next start).
constexpr auto kShutdownLimit = std::chrono::milliseconds(4500);

tambo::driver::ScanTimings TimingsFromEnvironment() {
    tambo::driver::ScanTimings timings;
    // For tests: a shorter pause after each notification.
    if (const char* pause = std::getenv("TAMBO_NOTIFY_PAUSE_MS")) {
        int ms = 0;
        if (tambo::base::ParseInt(pause, ms) && ms >= 0) {
            timings.notifyPause = std::chrono::milliseconds(ms);
        }
    }
    if (const char* interval = std::getenv("TAMBO_MAIL_INTERVAL_MS")) {
        int ms = 0;
        if (tambo::base::ParseInt(interval, ms) && ms > 0) {
            timings.mailInterval = std::chrono::milliseconds(ms);
        }
    }
    return timings;
}

// Ends the process when the orderly shutdown overruns its limit.
class ShutdownWatchdog {
  public:
    ~ShutdownWatchdog() {
        {
            std::lock_guard lock(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    void Arm() {
        std::lock_guard lock(m_lock);
        if (m_thread.joinable() || m_done) {
            return;
        }
        m_thread = std::thread([this] {
            std::unique_lock lock(m_lock);
            if (!m_wake.wait_for(lock, kShutdownLimit, [this] { return m_done; })) {
                std::cerr << "tambo_daisy: shutdown did not finish in time; ending now" << std::endl;
                std::_Exit(1);
            }
        });
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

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
    if (options.version) {
        // An update is run with this before it replaces the program: it must answer, and quickly.
        std::cout << "tambo_daisy " << update::LocalVersionText() << std::endl;
        return 0;
    }
    if (options.appFolder.empty()) {
        options.appFolder = base::DefaultAppFolder(base::ExecutableFolder());
    }
    std::error_code ec;
    std::filesystem::create_directories(options.appFolder, ec);
    options.appFolder = std::filesystem::absolute(options.appFolder, ec);
    std::filesystem::current_path(options.appFolder, ec);

    app::SingleInstance instance(options.appFolder);
    if (options.exportCheck) {
        // Only the running copy exports: it holds the register's link and the mail queue.
        std::string error;
        if (instance.Acquire()) {
            std::cout << "Tambo Daisy does not run for " << options.appFolder.string() << std::endl;
            return 1;
        }
        if (!instance.Send("export-check", error)) {
            std::cout << "Tambo Daisy runs for " << options.appFolder.string()
                      << " but did not take the request (" << error << ")" << std::endl;
            return 1;
        }
        std::cout << "Asked Tambo Daisy for the automatic export check." << std::endl;
        return 0;
    }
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

    std::unique_ptr<app::Frontend> frontend;
    std::string noDesktop;
    if (!options.headless) {
        frontend = app::MakeDesktopFrontend(argc, argv, noDesktop);
    }
    const bool headless = frontend == nullptr;
    if (headless) {
        frontend = app::MakeHeadlessFrontend(std::cout);
        if (!options.headless) {
            frontend->View().ShowEventLine("Tambo", noDesktop, base::EventKind::Info, false);
        }
    }
    base::EventLoop& loop = frontend->Loop();
    base::SystemClock clock;
    app::ApplicationOptions appOptions;
    appOptions.appFolder = options.appFolder;
    appOptions.firstArgument = options.firstArgument;
    appOptions.httpPort = options.httpPort;
    appOptions.emulator = options.emulator;
    appOptions.scanTimings = TimingsFromEnvironment();
    appOptions.headless = headless;
    appOptions.runOptions = RestartOptions(options);
    app::Application application(appOptions, frontend->View(), loop, clock);
    std::string error;
    if (!application.Start(error)) {
        return 1;
    }
    frontend->Attach(application);

    if (!instance.Listen(
            [&](const std::string& request) {
                loop.Post([&application, request] { application.HandleInstanceRequest(request); });
            },
            error)) {
        application.Log().LogError("SingleInstance: " + error);
    }

    ShutdownWatchdog watchdog;
    std::thread signalWaiter([&] {
        for (;;) {
            int received = 0;
            sigwait(&signals, &received);
            if (received == SIGUSR1) {
                return;
            }
            watchdog.Arm();
            loop.Post([&] { application.RequestExit(); });
        }
    });

    frontend->Run();
    frontend->Detach();
    application.Stop();
    pthread_kill(signalWaiter.native_handle(), SIGUSR1);
    signalWaiter.join();
    frontend->View().ShowEventLine("Tambo", "Oprit", base::EventKind::Info, false);
    if (!application.RestartProgram().empty()) {
        if (!app::StartNewVersion(instance, application.RestartProgram(), appOptions.runOptions, error)) {
            std::cerr << "tambo_daisy: the new version did not start: " << error << std::endl;
            return 1;
        }
    }
    return 0;
}
