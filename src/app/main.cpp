// tambo_daisy: the command line is described by --help (and the man page made from it).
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
#include "base/service_manager.h"
#include "base/text.h"
#include "update/self_update.h"

namespace {

// An empty appFolder means main picks the default. The two Given flags tell a typed value from a
// default, so that RestartOptions repeats only what was typed: --http-port 4040 is passed on, the
// default 4040 is not.
struct Options {
    std::string firstArgument;
    bool headless = false;
    std::filesystem::path appFolder;
    int httpPort = 4040;
    bool emulator = false;
    bool exportCheck = false;
    bool version = false;
    bool help = false;
    bool appFolderGiven = false;
    bool httpPortGiven = false;
};

// What a restarted copy needs to run where this one ran (the folder made absolute by then).
std::vector<std::string> RestartOptions(const Options& options) {
    // The first plain argument and the one-shot options are left out. Started in /srv with
    // --app-dir data --emulator, a copy hands on --app-dir /srv/data --emulator.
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

// The one description of the command line: --help prints it, and the man page is made from it.
constexpr const char* kHelp =
    "Usage: tambo_daisy [OPTION]... [AUTO_START_REZIDENT|FOREGROUND]\n"
    "Driver for Daisy fiscal cash registers: prints the receipts that sales programs drop into its\n"
    "scan folder or post to its HTTP API on 127.0.0.1, and files an answer for every job.\n"
    "\n"
    "Options:\n"
    "  AUTO_START_REZIDENT  start hidden in the notification area with the driver running\n"
    "  FOREGROUND           bring the window to the front when it starts\n"
    "      --headless       no window: the driver starts at once when the port is configured and\n"
    "                       event lines go to standard output (without a display this is the default)\n"
    "      --app-dir DIR    the application folder (settings, logs, mail, the job journal); by default\n"
    "                       the program's folder, or ~/.local/share/tambo-daisy when that cannot be written\n"
    "      --http-port N    the HTTP API's port on 127.0.0.1 (default 4040)\n"
    "      --emulator       use the built-in register emulator on a pseudo-terminal instead of a register\n"
    "      --export-check   ask the copy running on the folder for the automatic fiscal-memory export check\n"
    "      --help           display this help and exit\n"
    "      --version        output version information and exit\n"
    "\n"
    "One copy runs per application folder; a second start asks the first to show its window.\n"
    "SIGTERM and SIGINT stop it within seconds, never in the middle of a frame; a job it interrupts\n"
    "is settled against the register at the next start (printed, or cancelled and run again).\n"
    "\n"
    "Environment:\n"
    "  NOTIFY_SOCKET   set by systemd for a Type=notify service: readiness is reported there once the\n"
    "                  HTTP API listens and the driver runs\n"
    "  JOURNAL_STREAM  set by systemd: when it names standard error, headless lines go there with\n"
    "                  their priority (<3> errors, <4> warnings, <5> successes, <6> the rest)\n"
    "\n"
    "Exit status:\n"
    "  0  ended normally, or handed a request to the copy already running\n"
    "  1  could not start (the register emulator failed), --export-check found no copy or was not\n"
    "     taken, the stop overran its time limit, or an update's new version did not start\n"
    "  2  wrong command line\n";

int Usage() {
    std::cerr << kHelp;
    return 2;
}

// Walks the arguments once, left to right. An option with a value takes the next argument whatever
// it looks like, so --app-dir --headless names a folder called --headless. On false, options may
// be half filled.
bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--emulator") {
            options.emulator = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--help") {
            options.help = true;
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
            // Reached by unknown options, and by --app-dir or --http-port as the last argument,
            // since their branches need a value after them. A single dash, as in -h, is not caught
            // here and counts as a plain argument.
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

// A variable that is unset, refused by ParseInt or out of range leaves the timing as ScanTimings
// starts it. The pause may be 0, but the mail interval must be above 0.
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
    // Disarms the watchdog. m_done is set under the lock so that the thread cannot miss it between
    // testing it and going to sleep, and the lock is dropped before the join because the thread
    // needs it to wake up and return.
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
        // The first call sets the deadline: a second SIGTERM two seconds later finds the thread
        // already there and does not win another 4.5 seconds.
        if (m_thread.joinable() || m_done) {
            return;
        }
        m_thread = std::thread([this] {
            std::unique_lock lock(m_lock);
            // wait_for gives back the predicate's value, so false means 4500 ms passed with m_done
            // still unset.
            if (!m_wake.wait_for(lock, kShutdownLimit, [this] { return m_done; })) {
                std::cerr << "tambo_daisy: shutdown did not finish in time; ending now" << std::endl;
                // _Exit runs no destructors or exit handlers, which could block on the very work
                // that hangs. The kernel drops the folder lock with the process, and a socket file
                // left behind is removed by the next copy's Listen.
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
    // SIGUSR1 is no stop request: main sends it to the waiting thread at the end to make that
    // thread return.
    sigaddset(&signals, SIGUSR1);
    // Threads inherit this mask. A SIGTERM that arrives during start-up stays pending until the
    // waiting thread further down calls sigwait, and the stop then takes its normal course.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Options options;
    // A wrong argument wins over the rest: --help --bogus prints the text to standard error and
    // ends with 2, while --help alone prints it to standard output and ends with 0.
    if (!Parse(argc, argv, options)) {
        return Usage();
    }
    if (options.help) {
        std::cout << kHelp;
        return 0;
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
    // Must come before current_path below, because a relative folder counts from where the program
    // was started. With --app-dir data in /srv this gives /srv/data; after the change of folder it
    // would give /srv/data/data.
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
    // A null front end has two causes, --headless or a desktop that could not be made. From here
    // on both are treated alike, except that only the second gets an event line with the reason.
    const bool headless = frontend == nullptr;
    if (headless) {
        // Under systemd the journal takes standard error, with each line's priority.
        const bool journal = base::StandardErrorIsJournal();
        frontend = app::MakeHeadlessFrontend(journal ? std::cerr : std::cout, journal);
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
    // This repeats what was typed, not what happened: a copy that went headless for want of a
    // desktop passes no --headless on, so its successor tries the desktop again.
    appOptions.runOptions = RestartOptions(options);
    app::Application application(appOptions, frontend->View(), loop, clock);
    std::string error;
    if (!application.Start(error)) {
        return 1;
    }
    frontend->Attach(application);

    // Requests arrive on the listening thread and are posted to the main loop. The text is
    // captured by value because the string behind the reference is gone once the handler has
    // returned. If Listen fails the program goes on, but later starts cannot reach it.
    if (!instance.Listen(
            [&](const std::string& request) {
                loop.Post([&application, request] { application.HandleInstanceRequest(request); });
            },
            error)) {
        application.Log().LogError("SingleInstance: " + error);
    }

    // The HTTP API listens and the driver runs: a Type=notify service is up.
    if (!base::NotifyServiceManager("READY=1", error)) {
        application.Log().LogError(error);
    }

    ShutdownWatchdog watchdog;
    // The loop goes on after a stop signal, so repeated ones are taken here too and merely ask
    // again. Arm comes first so that the time limit also covers the notification and the wait for
    // the main loop to reach RequestExit.
    std::thread signalWaiter([&] {
        for (;;) {
            int received = 0;
            sigwait(&signals, &received);
            if (received == SIGUSR1) {
                return;
            }
            watchdog.Arm();
            std::string notifyError;
            base::NotifyServiceManager("STOPPING=1", notifyError);
            loop.Post([&] { application.RequestExit(); });
        }
    });

    frontend->Run();
    frontend->Detach();
    application.Stop();
    // The waiter uses application and loop by reference, so it has to end before they are
    // destroyed. SIGUSR1 is blocked in that thread, hence kept pending, not lost, if it is not yet
    // back in sigwait.
    pthread_kill(signalWaiter.native_handle(), SIGUSR1);
    signalWaiter.join();
    frontend->View().ShowEventLine("Tambo", "Oprit", base::EventKind::Info, false);
    // An empty name means a plain exit. A watchdog armed by a signal is still counting here, as it
    // is disarmed only when main returns.
    if (!application.RestartProgram().empty()) {
        if (!app::StartNewVersion(instance, application.RestartProgram(), appOptions.runOptions, error)) {
            std::cerr << "tambo_daisy: the new version did not start: " << error << std::endl;
            return 1;
        }
    }
    return 0;
}
