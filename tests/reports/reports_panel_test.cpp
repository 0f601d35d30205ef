/*
 * Drives ReportsPanel against the emulated register and checks what its view is told and which
 * frames arrive. The panel and the view belong to the event loop's thread, so the tests reach them
 * through RunSync or OnLoop. Starting a report only sets it going: a test then waits with Idle
 * before it looks at the outcome or starts the next one. Reports by Z first need a closed day,
 * which CloseADay provides.
 */
#include "reports/reports_panel.h"

#include <gtest/gtest.h>

#include "register_fixture.h"
#include "test_event_loop.h"

namespace tambo::reports {
namespace {

using namespace std::chrono;
using tambo::testing::WaitUntil;

// Records what the window would show; written on the loop's thread, read there too.
class RecordingPanelView final : public ReportsPanelView {
  public:
    void BusyChanged(bool on) override { busy = on; }
    void StopButtonVisible(bool visible) override { stopVisible = visible; }
    void MemoCleared() override { memo.clear(); }
    void LineAdded(const std::string& line) override { memo.push_back(line); }
    void ShowError(const std::string& error) override { errors.push_back(error); }

    bool busy = false;
    bool stopVisible = false;
    std::vector<std::string> memo;
    std::vector<std::string> errors;
};

class ReportsPanelTest : public receipt::testing::RegisterFixture {
  protected:
    // The base fixture goes first because the panel's context uses its link.
    void SetUp() override {
        RegisterFixture::SetUp();
        loop.RunSync([&] {
            panel =
                std::make_unique<ReportsPanel>(receipt::CommandThreadContext{*link, loop, hooks, {}}, view);
        });
    }
    // The panel is stopped and destroyed on its own thread while the link, loop, hooks and view
    // still exist; only then may the base fixture take the register down.
    void TearDown() override {
        loop.RunSync([&] {
            panel->StopAndWait();
            panel.reset();
        });
        RegisterFixture::TearDown();
    }
    template <typename F>
    auto OnLoop(F f) {
        // The result type must be default-constructible and assignable, so f cannot return void.
        decltype(f()) result{};
        loop.RunSync([&] { result = f(); });
        return result;
    }
    bool Idle() {
        // Both the panel's own state and the last state told to the view must be idle. After 20
        // seconds this gives false instead of hanging.
        return WaitUntil([&] { return OnLoop([&] { return !panel->Busy() && !view.busy; }); }, 20s);
    }
    void CloseADay() {
        std::string error;
        ASSERT_TRUE(OnLoop([&] { return panel->RunStandard(StandardReport::ZPlu, "", error); })) << error;
        // RunStandard returning true means only that the report was started. It has to end before
        // the closing command goes out over the same link.
        ASSERT_TRUE(Idle());
        auto z = receipt::Thread_Command_Execution::Create({*link, loop, hooks, {}}, "69,1N");
        std::atomic<bool> ended = false;
        z->Start([&](receipt::CommandThread&) { ended = true; });
        ASSERT_TRUE(WaitUntil([&] { return ended.load(); }, 20s));
        ASSERT_TRUE(z->Success()) << z->ErrorText();
    }

    tambo::testing::TestEventLoop loop;
    receipt::testing::RecordingHooks hooks;
    RecordingPanelView view;
    std::unique_ptr<ReportsPanel> panel;
};

TEST_F(ReportsPanelTest, ShowPresetsThePreviousMonthOnTheDatePage) {
    loop.RunSync([&] {
        panel->page = ReportPage::Standard;
        view.memo = {"old"};
        panel->Show(2025y / January / 15d);
        EXPECT_EQ(panel->page, ReportPage::ByDate);
        EXPECT_EQ(panel->dates.start, 2024y / December / 1d);
        EXPECT_EQ(panel->dates.end, 2024y / December / 31d);
        EXPECT_TRUE(view.memo.empty());
        EXPECT_FALSE(view.stopVisible);
        EXPECT_EQ(panel->PeriodicLine(),
                  "79,011224\x08"
                  "311224");
    });
}

TEST_F(ReportsPanelTest, DisplayFillsTheMemoWithWhatTheRegisterWouldPrint) {
    CloseADay();
    loop.RunSync([&] {
        panel->page = ReportPage::ByZ;
        panel->zDetail = PeriodDetail::Detailed;
        // A failed ASSERT inside a lambda leaves only the lambda, and the test body goes on.
        ASSERT_TRUE(panel->PrintPeriodic());
    });
    ASSERT_TRUE(Idle());
    std::vector<std::string> printed;
    // The ledger may hold earlier reports too; each match overwrites the one before, so the last
    // one, just printed, is kept. The size check below stops an empty report from matching an
    // empty memo.
    for (const auto& entry : emu.State().ledger) {
        if (entry.kind == "report") {
            printed = entry.lines;
        }
    }
    ASSERT_GT(printed.size(), 2u);
    loop.RunSync([&] {
        panel->page = ReportPage::ByZ;
        panel->zDetail = PeriodDetail::Detailed;
        EXPECT_TRUE(panel->DisplayPeriodic(emu.PortPath(), "115200"));
        // Checked in the same RunSync call as the start, so the view must have been told before
        // DisplayPeriodic returned.
        EXPECT_TRUE(view.busy);
        EXPECT_TRUE(view.stopVisible);
        EXPECT_FALSE(panel->PrintPeriodic()) << "a second report started while busy";
    });
    ASSERT_TRUE(Idle());
    loop.RunSync([&] {
        EXPECT_EQ(view.memo, printed);
        EXPECT_TRUE(view.errors.empty());
        EXPECT_FALSE(view.stopVisible);
    });
}

TEST_F(ReportsPanelTest, StopDuringADisplayShowsItAndKeepsTheLines) {
    CloseADay();
    // Slow answers keep the report running long enough for the stop to arrive after the first
    // lines but before the end.
    emu.SetAnswerDelay(150ms);
    loop.RunSync([&] {
        panel->page = ReportPage::ByZ;
        ASSERT_TRUE(panel->DisplayPeriodic(emu.PortPath(), "115200"));
    });
    ASSERT_TRUE(WaitUntil([&] { return OnLoop([&] { return !view.memo.empty(); }); }, 20s));
    loop.RunSync([&] { panel->StopDisplay(); });
    ASSERT_TRUE(Idle());
    emu.SetAnswerDelay(0ms);
    loop.RunSync([&] {
        EXPECT_EQ(view.errors, std::vector<std::string>{std::string(receipt::kDisplayStopped)});
        EXPECT_FALSE(view.memo.empty());
    });
}

TEST_F(ReportsPanelTest, ZOperatorReportSendsTheSecondCommandEvenWhenTheFirstFails) {
    emu.SetNotAllowed(104, true);
    std::string error;
    ASSERT_TRUE(OnLoop([&] { return panel->RunStandard(StandardReport::ZOperators, "0000", error); }))
        << error;
    ASSERT_TRUE(Idle());
    // Command 104 is refused, yet both lines of the report must arrive, the second with the
    // password behind 0 and a comma.
    EXPECT_EQ(Frames(104).size(), 2u);
    EXPECT_EQ(Frames(104, "0,0000").size(), 1u);
    loop.RunSync([&] { EXPECT_TRUE(view.errors.empty()) << "a standard report's failure is silent"; });
}

TEST_F(ReportsPanelTest, PrintedPeriodicReportReachesTheRegister) {
    CloseADay();
    loop.RunSync([&] {
        panel->page = ReportPage::ByZ;
        ASSERT_TRUE(panel->PrintPeriodic());
    });
    ASSERT_TRUE(Idle());
    // The detail is left at its initial value, and 95 is the summary command for a range of Z
    // numbers.
    EXPECT_EQ(Frames(95).size(), 1u);
    EXPECT_EQ(Frames(153).size(), 0u);
}

}  // namespace
}  // namespace tambo::reports
