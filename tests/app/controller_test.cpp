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
#include "local_time.h"
#include "temp_dir.h"
#include "test_event_loop.h"
#include "wait.h"

namespace tambo::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The first initialisation programs the emulated register's articles and departments.
constexpr auto kStartTimeout = 60s;

// A private folder with its logger and settings on the test's clock, and an emulated register on
// the configured port.
struct ControllerRig {
    explicit ControllerRig(base::Clock& clock)
        : log(dir.Path(), clock),
          settings(log, dir.Path(), base::DataProtector(), [](const char*) { return std::string(); }) {}

    bool Start(std::string& error) {
        if (!settings.Init(error) || !emu.Start(error)) {
            return false;
        }
        settings.Get(base::keys::kSerialComPort).SetValue(emu.PortPath());
        return true;
    }

    tambo::testing::TempDir dir;
    base::Logger log;
    base::Settings settings;
    emulator::Emulator emu;
};

TEST(Controller, RunsOverAnyEventLoopAndViewAndStopsTheDriverBeforeTheLoopEnds) {
    base::SystemClock clock;
    ControllerRig rig(clock);
    std::string error;
    ASSERT_TRUE(rig.Start(error)) << error;
    auto& [dir, log, settings, emu] = rig;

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
    tambo::testing::WriteBytes(
        folder / "one.bon", "S,1,______,_,__;Paine;2.50;1;1;1;1;0;0;BUC\r\nT,1,______,_,__;0;2.50;;;;\r\n");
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

// The Z report's marker starts the automatic export once it is ZOperationsMinutesDelay minutes
// old (4 by default), whatever the destinations; the export itself needs a monthly destination.
TEST(Controller, TheZMarkerStartsTheAutomaticExportOnceItIsOldEnough) {
    base::ManualClock clock(tambo::testing::LocalTime(2024, 4, 1, 10, 0, 0));
    ControllerRig rig(clock);
    std::string error;
    ASSERT_TRUE(rig.Start(error)) << error;
    auto& [dir, log, settings, emu] = rig;
    emu.ModifyState([](emulator::RegisterState& state) {
        emulator::ZReport z;
        z.number = 1;
        z.at = {2024, 3, 15, 20, 0, 0};
        state.zReports = {z};
        state.zCounter = 1;
    });
    settings.Get(base::keys::kFiscalMemoryPlugin).SetValue(TAMBO_FM_PLUGIN);
    settings.Get(base::keys::kDateLastAutoXml).SetValue("202402");

    tambo::testing::RecordingView view;
    tambo::testing::TestEventLoop loop;
    auto controller = std::make_unique<Controller>(log, settings, view, loop);
    const fs::path marker = dir / "z_operation";
    const auto writeMarker = [&](std::chrono::seconds age) {
        tambo::testing::WriteBytes(marker, "1");
        fs::last_write_time(marker, fs::file_time_type::clock::now() - age);
    };

    // No monthly destination: the marker is used up and the register is not asked.
    writeMarker(4min);
    loop.RunSync([&] { controller->TimerExportMailAnaf(); });
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(emu.Received().empty());

    loop.RunSync([&] { controller->Destinations().Add({"contabil@firma.ro", false, true, false}); });
    writeMarker(3min + 50s);
    loop.RunSync([&] { controller->TimerExportMailAnaf(); });
    EXPECT_TRUE(fs::exists(marker)) << "younger than the delay";
    EXPECT_EQ(view.IndexOf("Se verifica rapoartele Z pentru perioada selectata."), -1);

    writeMarker(4min);
    loop.RunSync([&] { controller->TimerExportMailAnaf(); });
    EXPECT_FALSE(fs::exists(marker));
    // The export ends on the main thread, the month marked done last.
    ASSERT_TRUE(tambo::testing::WaitUntil(
        [&] {
            std::string last;
            loop.RunSync([&] { last = settings.Get(base::keys::kDateLastAutoXml).GetValue(); });
            return last == "202403";
        },
        30s));
    loop.Quit();
    ASSERT_TRUE(loop.WaitEnded(20s));
    EXPECT_GE(view.IndexOf("Se verifica rapoartele Z pentru perioada selectata."), 0);
    EXPECT_GE(view.IndexOf("Export efectuat cu success"), 0);
    // Without a DUK the declaration is missing; the archive still goes.
    const fs::path job = dir / "Mail" / "OutBox" / "XML_202403";
    EXPECT_TRUE(fs::exists(job / "subject.txt"));
    EXPECT_FALSE(fs::exists(job / "in_work"));
    EXPECT_TRUE(fs::exists(job / "Attachments" / "Arhiva_XML_3_2024.zip"));
    controller.reset();
}

}  // namespace
}  // namespace tambo::app
