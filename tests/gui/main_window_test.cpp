// The main window driven as a cashier would: the offscreen platform, the built-in register on a
// pseudo-terminal, a recording tray and message boxes answered by the test.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "base/setting_keys.h"
#include "window_rig.h"

namespace {

using namespace std::chrono_literals;
using tambo::testing::PumpUntil;
using tambo::testing::WindowRig;
using tambo::testing::WindowRigOptions;
namespace fs = std::filesystem;

// Pumps the event loop until the model label stops showing its "-" placeholder. The result is
// PumpUntil's own, so a test should assert it before it reads anything that depends on the
// register being known.
bool Identified(WindowRig& rig) {
    auto* model = rig.Find<QLabel>("LabelModel");
    return PumpUntil([&] { return model->text() != QStringLiteral("-"); });
}

TEST(MainWindow, StartAndStopButtonsFollowTheDriver) {
    WindowRig rig;
    auto* start = rig.Find<QPushButton>("ButtonStartDriver");
    auto* stop = rig.Find<QPushButton>("ButtonStopDriver");
    auto* folder = rig.Find<QLineEdit>("EditInputFolder");
    auto* edit = rig.Find<QPushButton>("ButtonEditConexiune");
    ASSERT_TRUE(rig.window->isVisible());
    EXPECT_EQ(start->text(), QStringLiteral("Start Driver Rezident"));
    EXPECT_TRUE(start->isVisible());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_TRUE(rig.tray->startEnabled);
    EXPECT_FALSE(rig.tray->stopEnabled);

    // The started state is checked straight after the click with no pumping, so the start has to
    // take effect within the click itself.
    rig.Click("ButtonStartDriver");
    ASSERT_TRUE(rig.Controller().DriverStarted());
    EXPECT_FALSE(start->isVisible());
    // The caption changes even though the button is hidden by now, and reading the text of a
    // hidden widget works as usual.
    EXPECT_EQ(start->text(), QStringLiteral("Scanare\nPornita"));
    EXPECT_TRUE(stop->isVisible());
    // The folder box and the connection button are locked while the driver runs, and they must
    // come back after the stop below.
    EXPECT_FALSE(folder->isEnabled());
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(rig.tray->startEnabled);
    EXPECT_TRUE(rig.tray->stopEnabled);

    rig.Click("ButtonStopDriver");
    // Stopping may still be under way when the click returns, so the loop is pumped until the
    // controller reports it. The widget checks below are only meaningful after that.
    ASSERT_TRUE(PumpUntil([&] { return !rig.Controller().DriverStarted(); }));
    EXPECT_EQ(start->text(), QStringLiteral("Start Driver Rezident"));
    EXPECT_TRUE(start->isVisible());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_TRUE(folder->isEnabled());
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(rig.tray->startEnabled);
    EXPECT_TRUE(rig.prompts->messages.empty());
}

// One row of the folder table: what is typed into the box, and what a click on start must then
// give, which is either a message or a running driver.
struct FolderCase {
    const char* name;
    std::string folder;  // under the application folder; "" and blanks as they are
    bool relative;
    const char* message;  // %1: the folder as typed
    bool starts;
};

class FolderErrors : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderErrors, StartChecksTheFolderBox) {
    const FolderCase& c = GetParam();
    WindowRig rig;
    // Only the rows marked relative are joined to the rig's folder. Joining "" would give the
    // application folder itself, which exists, so the empty and blank rows are passed exactly as
    // they stand.
    const std::string typed = c.relative ? (rig.dir.Path() / c.folder).string() : c.folder;
    std::error_code ec;
    // The default folder must be absent at the start, or the DefaultIsCreated row would not prove
    // that the driver's start creates it. The overload with an error code reports a failure in ec
    // instead of throwing.
    fs::remove_all(rig.dir.Path() / "Bonuri", ec);
    rig.Find<QLineEdit>("EditInputFolder")->setText(QString::fromStdString(typed));

    rig.Click("ButtonStartDriver");

    EXPECT_EQ(rig.Controller().DriverStarted(), c.starts);
    // The message decides which half is checked. With a text, exactly one box with that text must
    // appear; without one, the start must succeed silently, create the folders and save the typed
    // path.
    if (c.message[0] != '\0') {
        ASSERT_EQ(rig.prompts->messages.size(), 1U);
        // A message without %1 passes through arg with its text unchanged, so the same comparison
        // serves the rows with and without a placeholder. For "Missing" the placeholder becomes
        // the full joined path, not just "nu-exista".
        EXPECT_EQ(rig.prompts->messages[0], QString::fromUtf8(c.message).arg(QString::fromStdString(typed)));
    } else {
        EXPECT_TRUE(rig.prompts->messages.empty());
        EXPECT_TRUE(fs::is_directory(rig.dir.Path() / "Bonuri" / "BonOK"));
        EXPECT_EQ(rig.Saved(tambo::base::keys::kScanFolder), typed);
    }
}

// The last argument turns each row's name into the test's suffix. GoogleTest accepts only letters,
// digits and underscores there, and the names must differ within the suite.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, FolderErrors,
    ::testing::Values(FolderCase{"Empty", "", false, "Nu ati ales un folderul de scanat.", false},
                      FolderCase{"Blanks", "   ", false, "Nu ati ales un folderul de scanat.", false},
                      FolderCase{"Missing", "nu-exista", true, "Folderul \"%1\" nu exista", false},
                      FolderCase{"DefaultIsCreated", "Bonuri", true, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MainWindow, AHiddenWindowTellsFolderErrorsInTheTray) {
    WindowRig rig;
    // An empty folder box makes the start fail, and that failure is what has to be reported.
    rig.Find<QLineEdit>("EditInputFolder")->setText(QString());
    rig.window->HideToTray();
    ASSERT_FALSE(rig.window->isVisible());

    // The callback is called directly, as a choice in the tray menu would do. The same error that
    // a visible window tells in a box must now arrive as a tray message, with the prompts left
    // untouched.
    rig.tray->handlers_.startScan();

    EXPECT_FALSE(rig.Controller().DriverStarted());
    EXPECT_TRUE(rig.prompts->messages.empty());
    ASSERT_EQ(rig.tray->messages.size(), 1U);
    EXPECT_EQ(rig.tray->messages[0].title, QStringLiteral("Printare Oprita"));
    EXPECT_EQ(rig.tray->messages[0].text, QStringLiteral("Nu ati ales un folderul de scanat."));
    EXPECT_EQ(rig.tray->messages[0].level, tambo::base::NotifyLevel::Error);
}

TEST(MainWindow, ExitWhileTheDriverRunsAsksAndNoKeepsItRunning) {
    WindowRig rig;
    rig.Click("ButtonStartDriver");
    ASSERT_TRUE(rig.Controller().DriverStarted());

    // The answers are set before the question is asked, because the prompt is answered from this
    // list while the exit handler runs. Here false stands for "No".
    rig.prompts->answers = {false};
    rig.tray->handlers_.exit();
    ASSERT_EQ(rig.prompts->questions.size(), 1U);
    EXPECT_EQ(rig.prompts->questions[0].caption,
              QStringLiteral("Sunteti sigur ca doriti sa inchideti Tambo?"));
    EXPECT_EQ(rig.prompts->questions[0].text,
              QStringLiteral("Iesire din aplicatia Tambo va duce la oprirea printarii de bonuri fiscale"));
    // Lets anything the refused exit might have posted run first, so that the two checks below
    // would notice a late stop or a late end of the loop.
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.Controller().DriverStarted());
    EXPECT_FALSE(rig.loop.Ended());

    rig.prompts->answers = {true};
    rig.Click("ButtonIesire");
    rig.RunLoopToEnd();
    // The recorded questions add up over the test: one from the tray's exit and one from the
    // window's button make two.
    EXPECT_EQ(rig.prompts->questions.size(), 2U);
    EXPECT_FALSE(rig.Controller().DriverStarted());
    // The stop is also written to the event view, which shows that a confirmed exit stops the
    // driver instead of just leaving the loop.
    EXPECT_TRUE(rig.EventViewHas(QStringLiteral("Driver oprit")));
}

TEST(MainWindow, ExitWithTheDriverStoppedEndsWithoutAsking) {
    WindowRig rig;
    rig.Click("ButtonIesire");
    rig.RunLoopToEnd();
    EXPECT_TRUE(rig.prompts->questions.empty());
}

TEST(MainWindow, ClosingHidesToTheTrayAndTheTrayBringsItBack) {
    WindowRig rig;
    rig.tray->shown = false;  // as if the tray host came up only after the program
    rig.window->close();
    // Closing has to show the icon again if it is not there, since a hidden window without an icon
    // would leave the user no way back to it.
    EXPECT_TRUE(rig.tray->shown);
    EXPECT_FALSE(rig.window->isVisible());
    EXPECT_EQ(rig.tray->toolTip, QStringLiteral("Tambo Ruleaza"));
    EXPECT_FALSE(rig.loop.Ended());

    rig.tray->handlers_.restore();
    EXPECT_TRUE(rig.window->isVisible());
    EXPECT_TRUE(rig.window->IsMainWindowVisible());
}

TEST(MainWindow, WithoutATrayClosingMinimisesAndNothingHidesItAutomatically) {
    WindowRigOptions options;
    options.trayAvailable = false;
    WindowRig rig(options);
    EXPECT_FALSE(rig.tray->shown);
    rig.window->close();
    // A minimised window still counts as visible in Qt, so both states are checked: not hidden,
    // but minimised.
    EXPECT_TRUE(rig.window->isVisible());
    EXPECT_TRUE(rig.window->isMinimized());

    // Undoes the minimising first, so that the last check speaks about the automatic hiding alone.
    rig.window->RestoreFromTray();
    // Thirty minutes is well past the eleven that hide an idle window when there is a tray.
    rig.clock.Advance(std::chrono::minutes(30));
    rig.window->AutoHideTick();
    EXPECT_TRUE(rig.window->IsMainWindowVisible());
}

TEST(MainWindow, ElevenIdleMinutesHideTheWindow) {
    WindowRig rig;
    // The rig's clock moves only when told to, and the tick is called by hand, so no real time
    // passes. At 10 minutes the window stays, and at 10 + 1 = 11 it is hidden, which places the
    // limit between the two.
    rig.clock.Advance(std::chrono::minutes(10));
    rig.window->AutoHideTick();
    EXPECT_TRUE(rig.window->isVisible());

    rig.clock.Advance(std::chrono::minutes(1));
    rig.window->AutoHideTick();
    EXPECT_FALSE(rig.window->isVisible());
    EXPECT_FALSE(rig.loop.Ended());
}

TEST(MainWindow, AWindowInUseIsNeverHidden) {
    WindowRig rig;
    rig.active = true;
    // Six steps of 3 minutes make 18, past the 11 at which an idle window hides, while no single
    // step comes near the limit. The window therefore stays only if its use is taken into account
    // along the way.
    for (int i = 0; i < 6; ++i) {
        rig.clock.Advance(std::chrono::minutes(3));
        rig.window->AutoHideTick();
    }
    EXPECT_TRUE(rig.window->isVisible());
}

TEST(MainWindow, ConnectionPagesFollowThePoll) {
    WindowRig rig;
    auto* pages = rig.Find<QStackedWidget>("PageControl1");
    // The identity has to arrive first, because the page and the header labels are filled from the
    // polls that follow the start.
    ASSERT_TRUE(Identified(rig));
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabConnected"));
    // The header lines come after the identity, in a command of their own.
    auto* cif = rig.Find<QLabel>("LabelCif");
    ASSERT_TRUE(PumpUntil([&] { return cif->text() != QStringLiteral("-"); }));
    EXPECT_EQ(cif->text(), QStringLiteral("12345674"));
    EXPECT_TRUE(rig.Find<QLabel>("LabelAntet1")->text().contains(QStringLiteral("SC EMULATOR DEMO SRL")));

    // The register's port goes away: the next polls show the connection error page.
    auto& port = rig.application->GetSettings()->Get(tambo::base::keys::kSerialComPort);
    // The working port is kept so that it can be put back below, which shows that the window
    // recovers by itself.
    const std::string real = port.GetValue();
    // A path inside the rig's own folder that the test never creates, so opening it must fail
    // whatever ports the machine has.
    port.SetValue((rig.dir.Path() / "ttyNONE").string());
    ASSERT_TRUE(PumpUntil(
        [&] { return pages->currentWidget()->objectName() == QStringLiteral("TabConnectionError"); }));

    port.SetValue(real);
    ASSERT_TRUE(
        PumpUntil([&] { return pages->currentWidget()->objectName() == QStringLiteral("TabConnected"); }));
}

TEST(MainWindow, AReceiptDroppedWhileTheWindowIsOpenShowsInTheEventView) {
    WindowRig rig;
    rig.Click("ButtonStartDriver");
    // The receipt is dropped only after the driver has reported a successful start, so the file
    // meets a driver that is ready for it.
    ASSERT_TRUE(PumpUntil([&] { return rig.EventViewHas(QStringLiteral("Initializare cu succes")); }, 30s));
    fs::copy_file(fs::path(TAMBO_SOURCE_DIR) / "examples" / "bon-fprint.bon",
                  rig.dir.Path() / "Bonuri" / "bon-fprint.bon");
    ASSERT_TRUE(
        PumpUntil([&] { return rig.EventViewHas(QStringLiteral("(Driver) Trimis cu success")); }, 30s));
    // The move to BonOK gets a wait of its own, as the line in the event view need not coincide
    // with it.
    EXPECT_TRUE(
        PumpUntil([&] { return fs::exists(rig.dir.Path() / "Bonuri" / "BonOK" / "bon-fprint.bon"); }));
}

}  // namespace

namespace {

// One row for a start of the program: the argument given, whether a port is set, and the state the
// window and the driver must be in once the rig is built.
struct StartCase {
    const char* name;
    const char* argument;
    bool portConfigured;  // the emulator's port
    bool shown;
    bool driverStarted;
};

class StartRequests : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartRequests, TheFirstArgumentDecidesHowTheWindowStarts) {
    const StartCase& c = GetParam();
    WindowRigOptions options;
    options.firstArgument = c.argument;
    // Without the emulator there is no port to open, which is what the ResidentWithoutAPort row
    // needs.
    options.emulator = c.portConfigured;
    WindowRig rig(options);
    EXPECT_EQ(rig.window->isVisible(), c.shown);
    EXPECT_EQ(rig.Controller().DriverStarted(), c.driverStarted);
    // Only rows that start hidden have something to restore. For these the tooltip is the visible
    // sign that the program runs.
    if (!c.shown) {
        EXPECT_EQ(rig.tray->toolTip, QStringLiteral("Tambo Ruleaza"));
        // A second start of the program asks this one to show itself.
        rig.application->HandleInstanceRequest("restore");
        EXPECT_TRUE(rig.window->isVisible());
    }
}

// The resident argument works in either case of letters, but only with a port set. Without one the
// window is shown and the driver stays stopped, so the user sees that something is left to
// configure.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, StartRequests,
    ::testing::Values(StartCase{"Normal", "", true, true, false},
                      StartCase{"Resident", "AUTO_START_REZIDENT", true, false, true},
                      StartCase{"ResidentInLowerCase", "auto_start_rezident", true, false, true},
                      StartCase{"ResidentWithoutAPort", "AUTO_START_REZIDENT", false, true, false},
                      StartCase{"Foreground", "FOREGROUND", true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MainWindow, UnreadableSettingsLeaveTheWindowUpWithNothingBehindIt) {
    WindowRigOptions options;
    // A directory with the file's name cannot be read as a file even by root, whereas taking away
    // permissions would not stop root.
    options.prepare = [](const fs::path& folder) { fs::create_directory(folder / "settings.ini"); };
    WindowRig rig(options);
    // From here on there is no controller, so nothing below may go through rig.Controller().
    ASSERT_EQ(rig.application->GetController(), nullptr);
    EXPECT_TRUE(rig.window->isVisible());
    EXPECT_FALSE(rig.Find<QPushButton>("ButtonStartDriver")->isEnabled());
    // The error box may come only once events are processed, so it is waited for before its text
    // is compared with the stored start error.
    ASSERT_TRUE(PumpUntil([&] { return !rig.prompts->messages.empty(); }));
    EXPECT_EQ(rig.prompts->messages[0].toStdString(), rig.application->StartError());
    EXPECT_FALSE(rig.application->StartError().empty());
    rig.tray->handlers_.startScan();  // nothing to start, and nothing breaks
    // Leaving must also work without a controller, and with no driver running nothing needs to be
    // asked.
    rig.Click("ButtonIesire");
    rig.RunLoopToEnd();
}

}  // namespace

namespace {

TEST(MainWindow, TheConnectionEditorTakesThePlaceOfTheFunctionPagesUntilSaved) {
    WindowRig rig;
    auto* editor = rig.Find<QWidget>("GroupSetariConexiune");
    auto* pages = rig.Find<QWidget>("FunctionPages");
    auto* save = rig.Find<QPushButton>("ButonSalveazaConexiune");
    auto* edit = rig.Find<QPushButton>("ButtonEditConexiune");
    const QString port = QString::fromStdString(rig.Register().PortPath());
    EXPECT_FALSE(editor->isVisible());
    EXPECT_TRUE(pages->isVisible());
    // The button shows the configured port on its second line, below the caption.
    EXPECT_EQ(edit->text(), QStringLiteral("Editare Conexiune \n") + port);

    rig.Click("ButtonEditConexiune");
    EXPECT_TRUE(editor->isVisible());
    EXPECT_FALSE(pages->isVisible());
    EXPECT_TRUE(save->isVisible());  // a port is chosen
    EXPECT_EQ(rig.Find<QStackedWidget>("PageControl1")->currentWidget()->objectName(),
              QStringLiteral("TabNoConfiguration"));

    rig.Click("ButonSalveazaConexiune");
    // Saving may finish after the click returns, so the test waits for the editor to close before
    // it looks at the pages.
    ASSERT_TRUE(PumpUntil([&] { return !editor->isVisible(); }));
    EXPECT_TRUE(pages->isVisible());
    EXPECT_FALSE(save->isVisible());
    EXPECT_TRUE(rig.prompts->messages.empty());
    // Nothing was edited, so saving must write back the same port that was there before.
    EXPECT_EQ(rig.Saved(tambo::base::keys::kSerialComPort), port.toStdString());
}

}  // namespace

namespace {

TEST(MainWindow, AutoDetectFromTheEditorShowsItsWindowAndTakesTheFoundPort) {
    WindowRig rig;
    const std::string port = rig.Register().PortPath();
    // The dead port is listed first, so the search has to fail on it and go on before it reaches
    // the register.
    const std::string missing = (rig.dir.Path() / "ttyNONE").string();
    // A fixed list replaces the machine's own ports, which keeps the result the same on every
    // computer.
    rig.Controller().Monitor().SetPortLister([&] { return std::vector<std::string>{missing, port}; });
    rig.Click("ButtonEditConexiune");
    {
        // Taking the link's lock waits for its present holder, and the end of the block gives it
        // back before the click below.
        std::lock_guard idle(rig.Controller().Link().Lock());  // a poll still running ends first
    }
    bool windowSeen = false;
    // The check is queued before the click, because the click does not return while the window is
    // open. The timer fires inside that window's own event loop, the one moment when the dialog
    // can be found.
    QTimer::singleShot(0, rig.window.get(), [&] {
        windowSeen = rig.window->findChild<QDialog*>(QStringLiteral("TF_Auto_Detect_Serial")) != nullptr;
    });
    rig.Click("ButtonAutoDetect");  // the window runs until the register's port answers
    EXPECT_TRUE(windowSeen);
    auto* editor = rig.Find<QWidget>("GroupSetariConexiune");
    // Nobody clicks save here: finding the port is enough to close the editor and store the
    // setting.
    ASSERT_TRUE(PumpUntil([&] { return !editor->isVisible(); }, 30s));
    EXPECT_EQ(rig.Saved(tambo::base::keys::kSerialComPort), port);
    EXPECT_TRUE(rig.prompts->messages.empty());
}

}  // namespace
