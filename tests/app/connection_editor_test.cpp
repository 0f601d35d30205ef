// The connection editor: choosing, testing and saving a port, and the auto-detection, against
// emulated registers over ptys and the settings file on disk.
#include <gtest/gtest.h>

#include "connection_rig.h"

namespace tambo::app::testing {
namespace {

// The port as a fresh start would read it from the settings file.
std::string SavedPort(ConnectionRig& rig) {
    // A second Settings object over the same folder knows only what is on disk, so a value that
    // was changed in memory but not saved shows up as a difference.
    base::Settings reread(rig.log, rig.dir.Path(), base::DataProtector(),
                          [](const char*) { return std::string(); });
    std::string error;
    EXPECT_TRUE(reread.Init(error)) << error;
    return reread.Get(base::keys::kSerialComPort).GetValue();
}

TEST(ConnectionEditor, SaveButtonShowsOnlyWithAPortChosenInTheOpenEditor) {
    // Without a configured port the editor is open from the start and no port is chosen.
    ConnectionRig rig(false);
    ASSERT_TRUE(rig.started);
    const std::string port = rig.emu.PortPath();
    rig.OnLoop([&](Controller&, ConnectionMonitor& m) {
        EXPECT_TRUE(m.ConnectionEditMode());
        EXPECT_FALSE(m.SaveButtonVisible());
        EXPECT_FALSE(rig.view.Now().saveVisible);

        m.ComboComPortChange(port);
        EXPECT_TRUE(m.SaveButtonVisible());
        EXPECT_TRUE(rig.view.Now().saveVisible);

        // Closing the editor hides the button though the port stays chosen; the caption still
        // names it.
        m.SetConnectionEditMode(false);
        EXPECT_FALSE(m.SaveButtonVisible());
        EXPECT_FALSE(rig.view.Now().saveVisible);
        EXPECT_EQ(rig.view.Now().caption, "Editare Conexiune \n" + port);

        m.EditConexiuneButtonClick();
        // The earlier choice survived the closing, so the button is back at once, without a new
        // choice.
        EXPECT_TRUE(m.SaveButtonVisible());
        EXPECT_EQ(m.ConnectionPage(), 1);
        m.ComboComPortChange("");
        EXPECT_FALSE(m.SaveButtonVisible());
    });
    EXPECT_EQ(rig.view.Now().chosenPort, "");
}

TEST(ConnectionEditor, SaveWithAPortThatDoesNotAnswerShowsTheErrorAndKeepsTheEditor) {
    ConnectionRig rig(false);
    ASSERT_TRUE(rig.started);
    rig.ShortTimeouts();
    // A register apart from the rig's own, so the port that fails is one the settings have never
    // named.
    emulator::Emulator silent;
    std::string error;
    ASSERT_TRUE(silent.Start(error)) << error;
    silent.SetSilent(-1);
    std::string expected;
    // The same test is made directly first, to get the text the editor must show instead of
    // repeating it here.
    ASSERT_FALSE(rig.controller->Link().TestConnection(silent.PortPath(), "115200", nullptr, expected));
    ASSERT_FALSE(expected.empty());

    rig.OnLoop([&](Controller&, ConnectionMonitor& m) {
        m.ComboComPortChange(silent.PortPath());
        m.ButonSalveazaConexiuneClick();
        EXPECT_TRUE(m.ConnectionEditMode());
    });
    const ConnectionView::State state = rig.view.Now();
    // Comparing the whole list also proves that the error is shown once, not once per attempt.
    EXPECT_EQ(state.messages, std::vector<std::string>{expected});
    EXPECT_TRUE(state.editMode);
    // The port keeps -1, its value with nothing configured, both in memory and on disk: a failed
    // test must not overwrite it.
    EXPECT_EQ(rig.Port(), "-1");
    EXPECT_EQ(SavedPort(rig), "-1");
}

TEST(ConnectionEditor, SaveWithTheRegistersPortStoresItAndLeavesTheEditor) {
    ConnectionRig rig(false);
    ASSERT_TRUE(rig.started);
    const std::string port = rig.emu.PortPath();
    rig.OnLoop([&](Controller&, ConnectionMonitor& m) {
        m.ComboComPortChange(port);
        m.ButonSalveazaConexiuneClick();
        // The connection test and the save are over when the click returns, so the closed editor
        // can be checked in the same task.
        EXPECT_FALSE(m.ConnectionEditMode());
    });
    EXPECT_EQ(rig.Port(), port);
    EXPECT_EQ(SavedPort(rig), port);
    // The identity may reach the view after the click has returned, so the header is waited for
    // before the state is compared.
    ASSERT_TRUE(rig.view.WaitFor([](const auto& s) { return !s.header.empty(); }, 20s));
    const ConnectionView::State state = rig.view.Now();
    EXPECT_TRUE(state.messages.empty());
    EXPECT_FALSE(state.editMode);
    EXPECT_EQ(state.caption, "Editare Conexiune \n" + port);
    EXPECT_EQ(state.serial, rig.emu.State().serialNumber);
    EXPECT_EQ(state.pages.back(), 0);
}

TEST(ConnectionEditor, AutoDetectStoresTheAnsweringPort) {
    ConnectionRig rig(false);
    ASSERT_TRUE(rig.started);
    const std::string found = rig.emu.SlavePath();
    rig.OnLoop([&](Controller&, ConnectionMonitor& m) {
        // The first candidate does not exist, so the search must get past a port that fails to
        // reach the one that answers.
        m.SetPortLister([&] { return std::vector<std::string>{(rig.dir / "missing").string(), found}; });
        m.ButtonAutoDetectClick();
    });
    // The search outlives the click. The setting and the view are waited for separately, as one
    // may change before the other.
    ASSERT_TRUE(tambo::testing::WaitUntil([&] { return rig.Port() == found; }, 20s));
    ASSERT_TRUE(rig.view.WaitFor([](const auto& s) { return !s.header.empty() && !s.editMode; }, 20s));
    EXPECT_EQ(rig.view.Now().chosenPort, found);
    EXPECT_EQ(SavedPort(rig), found);
    // The driver was stopped before the search and must stay so; only a driver that was running is
    // started again.
    rig.OnLoop([](Controller& c, ConnectionMonitor&) { EXPECT_FALSE(c.DriverStarted()); });
}

// Index of the n-th event line (from 0) whose text starts with the fragment, or -1.
int NthLine(const std::vector<tambo::testing::RecordingView::Line>& lines, const std::string& start, int n) {
    for (size_t i = 0; i < lines.size(); ++i) {
        // The && lets n count down on matching lines only. With "Driver pornit" at 0 and 2 and n =
        // 1, index 0 lowers n to 0 and index 2 is returned.
        if (lines[i].text.rfind(start, 0) == 0 && n-- == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TEST(ConnectionEditor, AutoDetectWithTheDriverRunningStopsItFirstAndStartsItAgain) {
    ConnectionRig rig;
    ASSERT_TRUE(rig.started);
    const std::string found = rig.emu.SlavePath();
    ASSERT_NE(rig.Port(), found);  // the settings name the link, the search finds the device
    rig.OnLoop([&](Controller& c, ConnectionMonitor& m) {
        m.SetPortLister([&] { return std::vector<std::string>{found}; });
        c.SetDriverStarted(true);
    });
    // Waiting for the initialisation makes the search interrupt a driver that is really at work,
    // not one still starting.
    ASSERT_TRUE(rig.view.lines.WaitFor("Initializare cu succes", 60s));

    rig.OnLoop([](Controller&, ConnectionMonitor& m) { m.ButtonAutoDetectClick(); });
    // The first "Driver pornit" belongs to the start above; number 1, counted from 0, is the
    // restart after the search.
    ASSERT_TRUE(tambo::testing::WaitUntil(
        [&] { return NthLine(rig.view.lines.Lines(), "Driver pornit", 1) >= 0; }, 60s));
    const auto lines = rig.view.lines.Lines();
    const int stopped = NthLine(lines, "Driver oprit", 0);
    const int detected = NthLine(lines, "Casa de marcat gasita pe " + found, 0);
    // An index of -1 would pass the comparisons below, so both lines must exist. The restart line
    // needs no such check, since the wait above found it.
    ASSERT_GE(stopped, 0);
    ASSERT_GE(detected, 0);
    EXPECT_LT(stopped, detected);
    EXPECT_LT(detected, NthLine(lines, "Driver pornit", 1));
    EXPECT_EQ(rig.Port(), found);
    rig.OnLoop([](Controller& c, ConnectionMonitor& m) {
        EXPECT_TRUE(c.DriverStarted());
        EXPECT_FALSE(m.ConnectionEditMode());
    });
}

}  // namespace
}  // namespace tambo::app::testing
