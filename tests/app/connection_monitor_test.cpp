// The status poll and the printer's identity against an emulated register over a pty.
#include "app/connection_monitor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "connection_rig.h"

namespace tambo::app::testing {
namespace {

constexpr int kStatusCommand = 90;
constexpr int kTextCommand = 149;

TEST(ConnectionMonitorPoll, FailedPollChoosesThePageFromTheErrorAndShowsNothingElse) {
    struct Case {
        const char* name;
        int page;
    };
    static constexpr Case kCases[] = {
        {"socket", 3},   // Windows error 31: the port exists but cannot be used
        {"missing", 2},  // no such device
        {"silent", 2},   // the register does not answer
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ConnectionRig rig;
        ASSERT_TRUE(rig.started);
        rig.ShortTimeouts();
        SocketFile socket(rig.dir / "socket");
        ASSERT_TRUE(socket.bound);
        const std::string name = c.name;
        if (name == "silent") {
            rig.emu.SetSilent(-1);
        } else {
            rig.SetPort((rig.dir / name).string());
        }
        rig.OnLoop([](Controller&, ConnectionMonitor& m) {
            m.SetConnectionEditMode(false);
            m.PollPrinterStatus();
        });
        ASSERT_TRUE(rig.WaitPollEnded());
        const ConnectionView::State state = rig.view.Now();
        EXPECT_EQ(state.pages, (std::vector<int>{1, c.page}));
        EXPECT_TRUE(state.messages.empty());
        EXPECT_TRUE(state.model.empty());  // no identity read after a failed poll
        EXPECT_TRUE(rig.view.lines.Lines().empty());
    }
}

TEST(ConnectionMonitorPoll, TicksWhileOnePollRunsStartNoSecondCommand) {
    ConnectionRig rig;
    ASSERT_TRUE(rig.started);
    rig.OnLoop([](Controller&, ConnectionMonitor& m) { m.SetConnectionEditMode(false); });
    {
        // The poll's thread waits for the link meanwhile, so the ticks surely fall inside it.
        std::unique_lock link(rig.controller->Link().Lock());
        for (int tick = 0; tick < 3; ++tick) {
            rig.OnLoop([](Controller&, ConnectionMonitor& m) { m.PollPrinterStatus(); });
        }
        EXPECT_TRUE(rig.PollRunning());
    }
    ASSERT_TRUE(rig.WaitPollEnded());
    ASSERT_TRUE(rig.view.WaitFor([](const auto& s) { return !s.header.empty(); }, 20s));
    // One "90,0" of the poll and one of the identity read that follows it.
    EXPECT_EQ(rig.Frames(kStatusCommand), 2u);
    EXPECT_EQ(rig.Frames(kTextCommand), 5u);

    // Once it ended the next tick polls again, and with the printer known reads no header.
    rig.OnLoop([](Controller&, ConnectionMonitor& m) { m.PollPrinterStatus(); });
    ASSERT_TRUE(rig.WaitPollEnded());
    EXPECT_EQ(rig.Frames(kStatusCommand), 4u);
    EXPECT_EQ(rig.Frames(kTextCommand), 5u);
}

TEST(ConnectionMonitorPoll, SkipsWhileTheEditorIsOpenOrTheDriverRuns) {
    ConnectionRig rig;
    ASSERT_TRUE(rig.started);
    // The editor is open from the start.
    rig.OnLoop([](Controller&, ConnectionMonitor& m) {
        EXPECT_TRUE(m.ConnectionEditMode());
        m.PollPrinterStatus();
    });
    EXPECT_FALSE(rig.PollRunning());

    rig.OnLoop([](Controller&, ConnectionMonitor& m) {
        m.SetConnectionEditMode(false);
        m.PollPrinterStatus();
    });
    EXPECT_TRUE(rig.PollRunning());
    ASSERT_TRUE(rig.WaitPollEnded());

    rig.OnLoop([](Controller& c, ConnectionMonitor& m) {
        c.SetDriverStarted(true);
        ASSERT_TRUE(c.DriverStarted());
        m.PollPrinterStatus();
        EXPECT_FALSE(m.StatusPollRunning());
    });
}

TEST(ConnectionMonitorPage, SamePageAndNumbersOutsideTheRangeDoNothing) {
    ConnectionRig rig;
    ASSERT_TRUE(rig.started);
    rig.OnLoop([](Controller&, ConnectionMonitor& m) {
        for (int page : {2, 2, 4, -1, 0, 0, 3}) {
            m.SetConnectionPage(page);
        }
        EXPECT_EQ(m.ConnectionPage(), 3);
    });
    // The first page is the one for a missing configuration, shown at creation.
    EXPECT_EQ(rig.view.Now().pages, (std::vector<int>{1, 2, 0, 3}));
}

TEST(ConnectionMonitorIdentity, ShopCifIsTheDigitsOfTheFirstHeaderLineWithAValidCode) {
    struct Case {
        std::vector<std::string> header;
        std::string shown;  // trimmed, one line each
        std::string cif;
    };
    const std::vector<Case> cases = {
        // The first line's digits are no CIF; the second holds one among other text; the third
        // holds another that comes too late.
        {{"SC ALFA 2000 SRL", "  Cod fiscal: ro 18547290, punct de lucru ", "CIF 14399840", "", ""},
         "SC ALFA 2000 SRL\nCod fiscal: ro 18547290, punct de lucru\nCIF 14399840\n\n",
         "18547290"},
        {{"SC BETA SRL", "CIF RO18547291", "TEL 0212", " ", "Multumim"},
         "SC BETA SRL\nCIF RO18547291\nTEL 0212\n\nMultumim",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header[1]);
        ConnectionRig rig;
        ASSERT_TRUE(rig.started);
        rig.emu.ModifyState([&](emulator::RegisterState& state) {
            for (int i = 0; i < 5; ++i) {
                state.textLines[40 + i] = c.header[i];
            }
        });
        rig.OnLoop([](Controller&, ConnectionMonitor& m) {
            m.SetConnectionEditMode(false);
            m.PollPrinterStatus();
        });
        ASSERT_TRUE(rig.view.WaitFor([](const auto& s) { return !s.header.empty(); }, 20s));
        const ConnectionView::State state = rig.view.Now();
        EXPECT_EQ(state.header, c.shown);
        EXPECT_EQ(state.cif, c.cif);
        EXPECT_EQ(state.model, "ED311");  // the firmware up to its first blank
        EXPECT_EQ(state.serial, rig.emu.State().serialNumber);
        EXPECT_EQ(state.pages.back(), 0);
        rig.OnLoop([](Controller&, ConnectionMonitor& m) { EXPECT_TRUE(m.PrinterIdentified()); });
    }
}

TEST(ConnectionMonitorIdentity, FailedReadShowsDashesAndTheErrorPage) {
    ConnectionRig rig;
    ASSERT_TRUE(rig.started);
    rig.SetPort((rig.dir / "missing").string());
    rig.OnLoop([](Controller&, ConnectionMonitor& m) {
        std::string error;
        EXPECT_FALSE(m.ReadDeviceIdentity(false, error));
        EXPECT_NE(error.find("#2#"), std::string::npos) << error;
        EXPECT_FALSE(m.PrinterIdentified());
    });
    const ConnectionView::State state = rig.view.Now();
    EXPECT_EQ(state.model, "-");
    EXPECT_EQ(state.serial, "-");
    EXPECT_EQ(state.cif, "-");
    EXPECT_EQ(state.header, "-");
    EXPECT_EQ(state.pages.back(), 2);
    EXPECT_EQ(rig.Frames(kTextCommand), 0u);
}

}  // namespace
}  // namespace tambo::app::testing
