// The whole program in one process, stopped while HTTP clients keep it busy: the HTTP server
// goes first, so no request ever finds the settings released, and every request is either
// answered properly or refused by a closed socket.
#include "app/application.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/controller.h"
#include "app/single_instance.h"
#include "base/clock.h"
#include "https_file_server.h"
#include "loopback.h"
#include "temp_dir.h"
#include "test_event_loop.h"
#include "wait.h"

namespace tambo::app {
namespace {

using namespace std::chrono_literals;

// The body the printing clients post: a fprint job with one S line for Lapte at 4.00 and a T line
// that carries the same 4.00. The raw string keeps the JSON quotes without escapes.
constexpr const char* kReceipt =
    R"({"syntax":"fprint","commands":["S,1,______,_,__;Lapte;4.00;1;1;1;1;0;0;BUC","T,1,______,_,__;0;4.00;;;;"]})";

// The built-in register, a free port and no pause after notifications.
ApplicationOptions TestOptions(const std::filesystem::path& folder) {
    ApplicationOptions options;
    options.appFolder = folder;
    options.emulator = true;
    // The port is chosen before the server binds it, so the tests connect through
    // application.HttpPort(), the port the program reports after its start.
    options.httpPort = tambo::testing::FreeLoopbackPort();
    // With the pause at zero the driver goes on right after a notification, which shortens the
    // run.
    options.scanTimings.notifyPause = 0ms;
    return options;
}

// One answered request. A request that got no reply leaves no Outcome, so the final checks judge
// answers alone.
struct Outcome {
    int status = 0;
    std::string body;
};

// The clients start before the exit is requested and are told to stop only after Stop() has
// returned, so requests keep arriving during the whole shutdown. The order is then read from the
// event lines, and the recorded answers show what the requests met on the way.
TEST(Application, StopsInOrderWhileHttpClientsKeepItBusy) {
    tambo::testing::TempDir dir;
    base::SystemClock clock;
    tambo::testing::RecordingView view;
    tambo::testing::TestEventLoop loop;
    ApplicationOptions options = TestOptions(dir.Path());
    Application application(options, view, loop, clock);
    bool started = false;
    std::string error;
    // Start runs on the loop's thread. RunSync comes back once the task has ended, so started and
    // error can be read here without a lock.
    loop.RunSync([&] { started = application.Start(error); });
    ASSERT_TRUE(started) << error;
    ASSERT_GT(application.HttpPort(), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::mutex lock;
    std::vector<Outcome> outcomes;
    std::vector<std::thread> clients;
    // Even clients (0 and 2) ask for the health page and odd ones (1 and 3) print, so the shutdown
    // meets both light requests and ones that need the register.
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", application.HttpPort());
            // The timeouts bound each call, so a client gets back to look at stop even when the
            // server no longer answers: at most about 2 s to connect and 5 s for a read.
            client.set_connection_timeout(2, 0);
            client.set_read_timeout(5, 0);
            while (!stop) {
                const auto reply = c % 2 == 0 ? client.Get("/api/v1/health")
                                              : client.Post("/api/v1/print", kReceipt, "application/json");
                // An httplib result is false when no response came, as with a closed socket. That
                // outcome is allowed, so it is passed over and the client tries again until stop
                // is set.
                if (reply) {
                    std::lock_guard guard(lock);
                    outcomes.push_back({reply->status, reply->body});
                    ++answered;
                }
            }
        });
    }
    // Twenty answers prove that the traffic really flows before the exit begins; without this wait
    // the shutdown could be over before the first request.
    ASSERT_TRUE(tambo::testing::WaitUntil([&] { return answered >= 20; }, 30s));

    // The exit is only queued here; the test thread then waits for the loop to end by itself.
    loop.Post([&] { application.RequestExit(); });
    ASSERT_TRUE(loop.WaitEnded(30s));
    application.Stop();
    // Set after Stop(), not before: clients that ended earlier would leave the last steps of the
    // shutdown without any traffic.
    stop = true;
    for (auto& client : clients) {
        client.join();
    }

    const int driverStopped = view.IndexOf("Driver oprit");
    const int httpStopped = view.IndexOf("Server HTTP oprit");
    const int released = view.IndexOf("Setari eliberate");
    // A missing line has index -1, which would pass the order checks below as "earlier", so each
    // line must first be there.
    ASSERT_GE(driverStopped, 0);
    ASSERT_GE(httpStopped, 0);
    ASSERT_GE(released, 0);
    EXPECT_LT(driverStopped, httpStopped);
    EXPECT_LT(httpStopped, released);
    std::lock_guard guard(lock);
    for (const auto& outcome : outcomes) {
        // A 500 or a SETTINGS_ERROR body would mean that a request was still handled after the
        // settings were released.
        EXPECT_NE(outcome.status, 500) << outcome.body;
        EXPECT_EQ(outcome.body.find("SETTINGS_ERROR"), std::string::npos) << outcome.body;
    }
}

// A verified new version stops the driver in order, takes the program's place and is started
// hidden with the driver running, once this copy has let go of the folder.
TEST(Application, ANewVersionIsSwappedInAndStartedAfterAnOrderlyStop) {
    tambo::testing::HttpsFileServer server;
    ASSERT_TRUE(server.Started());
    tambo::testing::TestSigningKey key;
    tambo::testing::TempDir dir;
    tambo::testing::TempDir programDir;
    // The program has a folder of its own, apart from the settings folder, so the swapped files
    // can be checked by name.
    const std::filesystem::path program = programDir / "tambo_daisy";
    tambo::testing::WriteBytes(program, "#!/bin/sh\necho old\n");
    // Newer as text than any local MAJOR.BUILD.
    const std::string online = update::LocalVersionText() + "9";
    const std::string newProgram =
        "#!/bin/sh\n"
        "if [ \"$1\" = --version ]; then echo \"tambo_daisy " +
        online +
        "\"; exit 0; fi\n"
        "echo \"$@\" > \"$(dirname \"$0\")/started-with\"\n";
    server.Put("/services/update/getversion.php", online);
    server.Publish("/services/update/tambo_daisy", newProgram, key);
    // Written before Start so the program reads it at its start: updates come from the local HTTPS
    // server, with its certificate as CA file and the test key to verify the download.
    tambo::testing::WriteBytes(dir / "settings.ini",
                               "[Norvex]\r\nUPDATE_SERVER=" + server.Host() +
                                   "\r\nUPDATE_CA_FILE=" + server.Certificate().string() +
                                   "\r\nUPDATE_PUBLIC_KEY=" + key.PublicKeyBase64() + "\r\n");

    base::SystemClock clock;
    tambo::testing::RecordingView view;
    tambo::testing::TestEventLoop loop;
    ApplicationOptions options = TestOptions(dir.Path());
    options.headless = false;
    options.firstArgument = "AUTO_START_REZIDENT";  // a desktop copy started with its driver running
    options.program = program;
    Application application(options, view, loop, clock);
    SingleInstance instance(dir.Path());
    // This copy holds the folder as a running program does; StartNewVersion later gets the
    // instance to let go of it.
    ASSERT_TRUE(instance.Acquire());
    bool started = false;
    std::string error;
    loop.RunSync([&] {
        started = application.Start(error);
        application.GetController()->BackgroundChecks();  // the window's first showing
    });
    ASSERT_TRUE(started) << error;
    ASSERT_TRUE(tambo::testing::WaitUntil(
        [&] {
            bool ready = false;
            // The update bar is read on the loop's thread, the one that works with the controller,
            // and only the copied flag reaches the test thread.
            loop.RunSync([&] { ready = application.GetController()->Updates().Bar().downloadVisible; });
            return ready;
        },
        30s));

    loop.Post([&] { application.GetController()->Updates().DownloadNewVersion(); });
    ASSERT_TRUE(loop.WaitEnded(60s)) << "the restart ends this copy";
    application.Stop();
    EXPECT_EQ(application.RestartProgram(), program);
    EXPECT_TRUE(tambo::testing::ReadBytes(program) == newProgram);
    // The replaced program stays beside the new one under the .old name, with its content
    // untouched.
    EXPECT_EQ(tambo::testing::ReadBytes(programDir / "tambo_daisy.old"), "#!/bin/sh\necho old\n");
    const int installed = view.IndexOf("a fost instalata; Tambo Daisy se reporneste");
    const int driverStopped = view.IndexOf("Driver oprit");
    ASSERT_GE(installed, 0);
    ASSERT_GE(driverStopped, 0);
    EXPECT_LT(installed, driverStopped);
    EXPECT_FALSE(std::filesystem::exists(programDir / "started-with"))
        << "nothing starts before this copy ends";

    // The new copy runs where this one ran: the run's own options follow AUTO_START_REZIDENT.
    const std::vector<std::string> runOptions{"--app-dir", dir.Path().string(), "--emulator"};
    ASSERT_TRUE(StartNewVersion(instance, application.RestartProgram(), runOptions, error)) << error;
    const std::string expected = "AUTO_START_REZIDENT --app-dir " + dir.Path().string() + " --emulator\n";
    // The script runs as a process of its own, so its file appears some time later. The whole
    // content is compared because the shell creates the file before echo fills it.
    ASSERT_TRUE(tambo::testing::WaitUntil(
        [&] { return tambo::testing::ReadBytes(programDir / "started-with") == expected; }, 30s))
        << tambo::testing::ReadBytes(programDir / "started-with");
    // A second instance on the same folder can succeed only if the first has released it.
    SingleInstance next(dir.Path());
    EXPECT_TRUE(next.Acquire()) << "the folder is free for the new copy";
}

}  // namespace
}  // namespace tambo::app
