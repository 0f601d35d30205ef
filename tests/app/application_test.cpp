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

#include "base/clock.h"
#include "loopback.h"
#include "temp_dir.h"
#include "test_event_loop.h"
#include "wait.h"

namespace tambo::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kReceipt =
    R"({"syntax":"fprint","commands":["S,1,______,_,__;Lapte;4.00;1;1;1;1;0;0;BUC","T,1,______,_,__;0;4.00;;;;"]})";

struct Outcome {
    int status = 0;
    std::string body;
};

TEST(Application, StopsInOrderWhileHttpClientsKeepItBusy) {
    tambo::testing::TempDir dir;
    base::SystemClock clock;
    tambo::testing::RecordingView view;
    tambo::testing::TestEventLoop loop;
    ApplicationOptions options;
    options.appFolder = dir.Path();
    options.emulator = true;
    options.httpPort = tambo::testing::FreeLoopbackPort();
    options.scanTimings.notifyPause = 0ms;
    Application application(options, view, loop, clock);
    bool started = false;
    std::string error;
    loop.RunSync([&] { started = application.Start(error); });
    ASSERT_TRUE(started) << error;
    ASSERT_GT(application.HttpPort(), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::mutex lock;
    std::vector<Outcome> outcomes;
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", application.HttpPort());
            client.set_connection_timeout(2, 0);
            client.set_read_timeout(5, 0);
            while (!stop) {
                const auto reply = c % 2 == 0 ? client.Get("/api/v1/health")
                                              : client.Post("/api/v1/print", kReceipt, "application/json");
                if (reply) {
                    std::lock_guard guard(lock);
                    outcomes.push_back({reply->status, reply->body});
                    ++answered;
                }
            }
        });
    }
    ASSERT_TRUE(tambo::testing::WaitUntil([&] { return answered >= 20; }, 30s));

    loop.Post([&] { application.RequestExit(); });
    ASSERT_TRUE(loop.WaitEnded(30s));
    application.Stop();
    stop = true;
    for (auto& client : clients) {
        client.join();
    }

    const int driverStopped = view.IndexOf("Driver oprit");
    const int httpStopped = view.IndexOf("Server HTTP oprit");
    const int released = view.IndexOf("Setari eliberate");
    ASSERT_GE(driverStopped, 0);
    ASSERT_GE(httpStopped, 0);
    ASSERT_GE(released, 0);
    EXPECT_LT(driverStopped, httpStopped);
    EXPECT_LT(httpStopped, released);
    std::lock_guard guard(lock);
    for (const auto& outcome : outcomes) {
        EXPECT_NE(outcome.status, 500) << outcome.body;
        EXPECT_EQ(outcome.body.find("SETTINGS_ERROR"), std::string::npos) << outcome.body;
    }
}

}  // namespace
}  // namespace tambo::app
