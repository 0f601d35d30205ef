// The controller over the event-loop and view interfaces alone: it starts the driver, a job is
// printed, and an exit stops the driver before the loop ends.
#include "app/controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/clock.h"
#include "base/data_protection.h"
#include "base/logging.h"
#include "base/settings.h"
#include "emulator/emulator.h"
#include "temp_dir.h"
#include "test_event_loop.h"
#include "wait.h"

namespace tambo::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The first initialisation programs the emulated register's articles and departments.
constexpr auto kStartTimeout = 60s;

TEST(Controller, RunsOverAnyEventLoopAndViewAndStopsTheDriverBeforeTheLoopEnds) {
    tambo::testing::TempDir dir;
    base::SystemClock clock;
    base::Logger log(dir.Path(), clock);
    base::Settings settings(log, dir.Path(), base::DataProtector(), [](const char*) { return std::string(); });
    std::string error;
    ASSERT_TRUE(settings.Init(error)) << error;
    emulator::Emulator emu;
    ASSERT_TRUE(emu.Start(error)) << error;
    settings.Get(base::keys::kSerialComPort).SetValue(emu.PortPath());

    tambo::testing::RecordingView view;
    tambo::testing::TestEventLoop loop;
    driver::ScanTimings timings;
    timings.notifyPause = 0ms;
    auto controller = std::make_unique<Controller>(log, settings, view, loop, timings);
    loop.RunSync([&] {
        controller->StartTimers();
        controller->SetDriverStarted(true);
    });
    EXPECT_GE(loop.TimerCount(), 1);
    ASSERT_TRUE(view.WaitFor("Initializare cu succes", kStartTimeout));

    const fs::path folder = controller->DefaultScanFolder();
    tambo::testing::WriteBytes(folder / "one.bon",
                               "S,1,______,_,__;Paine;2.50;1;1;1;1;0;0;BUC\r\nT,1,______,_,__;0;2.50;;;;\r\n");
    ASSERT_TRUE(view.WaitFor("Trimis cu success", 20s));
    ASSERT_TRUE(tambo::testing::WaitForPath(folder / "BonOK" / "one.bon", 10s));
    int fiscal = 0;
    for (const auto& entry : emu.Ledger()) {
        fiscal += entry.kind == "fiscal" ? 1 : 0;
    }
    EXPECT_EQ(fiscal, 1);

    loop.RunSync([&] { controller->RequestExit(); });
    ASSERT_TRUE(loop.WaitEnded(20s));
    const int stopped = view.IndexOf("Driver oprit");
    ASSERT_GE(stopped, 0);
    EXPECT_LT(view.IndexOf("Oprire: se termina bonul in lucru"), stopped);
    controller.reset();
}

}  // namespace
}  // namespace tambo::app
