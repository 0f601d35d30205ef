// The real notification-area icon, on an X server with a tray host (run by with_tray.sh); the
// offscreen platform has no tray, so there these tests say so and skip.
#include "gui/tray.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include "window_rig.h"

namespace {

using tambo::testing::PumpUntil;

// The platform name is checked first, so an offscreen run gets its answer at once. Elsewhere the
// tray host may still be starting, and it is given up to ten seconds.
bool TrayHostRuns() {
    return QGuiApplication::platformName() != QStringLiteral("offscreen") &&
           PumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(10));
}

// Under with_tray.sh the tray host must be there; elsewhere there is nothing to test.
#define REQUIRE_TRAY_HOST()                                            \
    if (!TrayHostRuns()) {                                             \
        if (qEnvironmentVariableIsSet("TAMBO_EXPECT_TRAY")) {          \
            FAIL() << "the tray host did not come up on this display"; \
        }                                                              \
        GTEST_SKIP() << "no tray host on this display";                \
    }

TEST(QtTray, TheMenuStartsStopsAndExits) {
    // The macro has to stand directly in the test body, since its failing and skipping branches
    // work by returning from the enclosing function.
    REQUIRE_TRAY_HOST();
    tambo::gui::QtTrayIcon tray;
    ASSERT_TRUE(tray.Available());
    int starts = 0;
    int stops = 0;
    int exits = 0;
    // The callbacks go in by position: start, stop, exit, and a fourth that this test leaves
    // empty.
    tray.SetHandlers({[&] { ++starts; }, [&] { ++stops; }, [&] { ++exits; }, [] {}});
    tray.Show();
    auto* start = tray.Menu()->findChild<QAction*>(QStringLiteral("StartScanare"));
    auto* stop = tray.Menu()->findChild<QAction*>(QStringLiteral("StopScanare"));
    auto* exit = tray.Menu()->findChild<QAction*>(QStringLiteral("IesireTambo"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(stop, nullptr);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(start->text(), QStringLiteral("Start Scanare"));
    EXPECT_EQ(stop->text(), QStringLiteral("Stop Scanare"));
    EXPECT_EQ(exit->text(), QStringLiteral("Iesire Tambo"));

    // The state is set by hand, as no driver is behind the menu. Each action is triggered while it
    // is enabled, as a user could do it.
    tray.SetDriverStarted(true);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    stop->trigger();
    tray.SetDriverStarted(false);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    start->trigger();
    exit->trigger();
    // The counts are read after all three triggers, so a lost or doubled call shows up in its
    // counter.
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(exits, 1);
    // Nothing is checked afterwards; the call just has to get through with a real icon.
    tray.ShowMessage(QStringLiteral("Printare Oprita"), QStringLiteral("Lipsa hartie"),
                     tambo::base::NotifyLevel::Error);
}

TEST(QtTray, TheWindowHidesIntoARealTray) {
    REQUIRE_TRAY_HOST();
    tambo::testing::WindowRigOptions options;
    options.realTray = true;
    tambo::testing::WindowRig rig(options);
    // This is a precondition for the check below: without a tray, closing would minimise the
    // window and leave it visible. The window's own tray is asked, because this rig does not run
    // on the recording one.
    ASSERT_TRUE(rig.window->Tray().Available());
    rig.window->close();
    EXPECT_FALSE(rig.window->isVisible());
    rig.window->RestoreFromTray();
    EXPECT_TRUE(rig.window->isVisible());
}

}  // namespace
