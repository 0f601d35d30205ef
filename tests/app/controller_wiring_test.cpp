// What the controller does for the parts around the folder driver, against an emulated register:
// the identity read the scan thread asks for, the customer code of the next receipt, the article
// clearing's stop and restart, and the pause of a port detection.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "config/article_clearing.h"
#include "connection_rig.h"
#include "receipt/command_threads.h"

namespace tambo::app::testing {
namespace {

namespace fs = std::filesystem;

// Upper limit for waits that depend on the driver starting, stopping or reading. The waits for one
// job file to arrive in BonOK use 20 s instead.
constexpr auto kStartTimeout = 60s;
// One article at 2.50 on the S line and the same 2.50 on the T line, each line ended by CR LF. The
// text goes into the scan folder as it stands.
const std::string kSale = "S,1,______,_,__;Paine;2.50;1;1;0;1;0;0;BUC\r\nT,1,______,_,__;0;2.50;;;;\r\n";

// Keeps the ledger's order, so an index into the result tells which receipt was printed first.
// Entries of another kind are left out and cannot shift the count.
std::vector<emulator::LedgerEntry> Fiscal(const emulator::Emulator& emu) {
    std::vector<emulator::LedgerEntry> out;
    for (const auto& entry : emu.Ledger()) {
        if (entry.kind == "fiscal") {
            out.push_back(entry);
        }
    }
    return out;
}

// Compares whole lines, so a line that merely contains the text does not count.
bool HasLine(const emulator::LedgerEntry& entry, const std::string& text) {
    return std::find(entry.lines.begin(), entry.lines.end(), text) != entry.lines.end();
}

// Goes through the rig's loop because the controller is driven from there in these tests, not from
// the test thread.
void StartDriver(ConnectionRig& rig) {
    rig.OnLoop([](Controller& c, ConnectionMonitor&) { c.SetDriverStarted(true); });
}

// The register is silenced before the driver starts, so the first identity read can only fail.
// Once it answers, the model can only come from a later read, which is what the test waits for.
TEST(ControllerWiring, ScanThreadHasTheIdentityReadOnceTheRegisterAnswers) {
    ConnectionRig rig;
    ASSERT_TRUE(rig.started);
    rig.ShortTimeouts();
    rig.emu.SetSilent(-1);
    StartDriver(rig);
    // The read at the start failed; no poll runs while the driver does.
    EXPECT_EQ(rig.view.Now().model, "-");
    rig.emu.SetSilent(0);
    // Waits for the model and the header together, so that a view with just one of them filled in
    // does not end the wait.
    ASSERT_TRUE(
        rig.view.WaitFor([](const auto& s) { return s.model != "-" && !s.header.empty(); }, kStartTimeout))
        << rig.view.Now().model;
    EXPECT_EQ(rig.view.Now().serial, rig.emu.State().serialNumber);
    ASSERT_TRUE(rig.view.lines.WaitFor("Initializare cu succes", kStartTimeout));
    // The port the scan thread gave up for the read was taken again: a job still prints.
    tambo::testing::WriteBytes(rig.controller->DefaultScanFolder() / "one.bon", kSale);
    EXPECT_TRUE(tambo::testing::WaitForPath(rig.controller->DefaultScanFolder() / "BonOK" / "one.bon", 20s));
}

TEST(ControllerWiring, TypedCustomerCodeGoesOnTheNextReceiptOnly) {
    ConnectionRig rig;
    ASSERT_TRUE(rig.started);
    StartDriver(rig);
    ASSERT_TRUE(rig.view.lines.WaitFor("Initializare cu succes", kStartTimeout));
    // Set once, before either job is written, so that both receipts had the chance to carry it.
    rig.OnLoop([](Controller& c, ConnectionMonitor&) { c.ManualCif().SetManualCif("RO12345674"); });
    const fs::path folder = rig.controller->DefaultScanFolder();
    // The second job is written only after the first has reached BonOK. That fixes the order of
    // the receipts: receipts[0] belongs to one.bon and receipts[1] to two.bon.
    for (const char* name : {"one.bon", "two.bon"}) {
        tambo::testing::WriteBytes(folder / name, kSale);
        ASSERT_TRUE(tambo::testing::WaitForPath(folder / "BonOK" / name, 20s)) << name;
    }
    const auto receipts = Fiscal(rig.emu);
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_TRUE(HasLine(receipts[0], "CIF CLIENT: RO12345674"));
    EXPECT_FALSE(HasLine(receipts[1], "CIF CLIENT: RO12345674"));
    // The code must also be gone from the controller after use, not just absent from the second
    // receipt.
    rig.OnLoop([](Controller& c, ConnectionMonitor&) { EXPECT_EQ(c.ManualCif().GetManualCif(), ""); });
}

// The two destinations differ in their flags, and just the one with the first flag set may appear
// in the mail's destination list.
TEST(ControllerWiring, ZReportFromAJobLeavesTheZMailForTheZDestinations) {
    ConnectionRig rig;
    ASSERT_TRUE(rig.started);
    rig.OnLoop([](Controller& c, ConnectionMonitor&) {
        c.Destinations().Add({"z@firma.ro", true, false, false});
        c.Destinations().Add({"export@firma.ro", false, true, false});
        c.SetDriverStarted(true);
    });
    ASSERT_TRUE(rig.view.lines.WaitFor("Initializare cu succes", kStartTimeout));
    const fs::path folder = rig.controller->DefaultScanFolder();
    tambo::testing::WriteBytes(folder / "z.bon", "Z,1,______,_,__;1;\r\n");
    ASSERT_TRUE(tambo::testing::WaitForPath(folder / "BonOK" / "z.bon", 20s));
    // The counter is read after the job has ended, so the name carries the number of the report
    // just made.
    const std::string name =
        mail::MakeDocumentName(mail::DocumentKind::ZReport, std::to_string(rig.emu.State().zCounter));
    const fs::path job = rig.dir / "Mail" / "OutBox" / name;
    // A mail folder that still holds in_work would count as unfinished here, so the marker has to
    // be gone by the time the job is in BonOK.
    EXPECT_FALSE(fs::exists(job / "in_work"));
    EXPECT_EQ(tambo::testing::ReadBytes(job / "destination.txt"), "z@firma.ro\r\n");
    EXPECT_TRUE(fs::exists(job / "Attachments" / (name + ".txt")));
}

// No driver is started here. The batch is called directly with the controller's hooks, so the mail
// has to come from those hooks and not from the folder scan.
TEST(ControllerWiring, ZReportFromTheUsersCommandsLeavesTheZMailToo) {
    ConnectionRig rig;
    ASSERT_TRUE(rig.started);
    rig.OnLoop([](Controller& c, ConnectionMonitor&) {
        c.Destinations().Add({"z@firma.ro", true, false, false});
    });
    receipt::CommandThreadContext context{rig.controller->Link(), rig.loop,
                                          rig.controller->UserCommandHooks()};
    receipt::CommandRunResult result;
    // The test holds the link's lock for the whole batch and gives it back before checking the
    // result.
    std::unique_lock<std::timed_mutex> lock(rig.controller->Link().Lock());
    receipt::RunCommandBatch(context, {{"Z,1,______,_,__;1;", {}}}, {}, result);
    lock.unlock();
    ASSERT_TRUE(result.success) << result.error;
    const std::string name =
        mail::MakeDocumentName(mail::DocumentKind::ZReport, std::to_string(rig.emu.State().zCounter));
    const fs::path job = rig.dir / "Mail" / "OutBox" / name;
    EXPECT_EQ(tambo::testing::ReadBytes(job / "destination.txt"), "z@firma.ro\r\n");
    EXPECT_FALSE(fs::exists(job / "in_work"));
}

// Records what the clearing tells its view. enabledNow begins as true, so a false seen after Start
// proves that the button was really disabled.
class ClearingView final : public config::ArticleClearingView {
  public:
    void ButtonEnabled(bool enabled) override { enabledNow = enabled; }
    void ShowMessage(const std::string& text) override { message = text; }
    std::atomic<bool> enabledNow = true;
    std::string message;  // main thread
};

TEST(ControllerWiring, ArticleClearingStopsTheDriverAndStartsItAgainOnceTheScanEnded) {
    ConnectionRig rig;
    ASSERT_TRUE(rig.started);
    StartDriver(rig);
    ASSERT_TRUE(rig.view.lines.WaitFor("Initializare cu succes", kStartTimeout));
    ClearingView clearingView;
    // Keeps working with the view and the controller after Start returns, so both are created
    // before it and outlive it.
    config::ArticleClearing clearing(
        {rig.controller->Link(), rig.loop, rig.controller->UserCommandHooks(), {}}, *rig.controller,
        clearingView);
    // The checks sit in the same callback as Start: the running state and the disabled button must
    // be in place as soon as Start returns, not at some later turn of the loop.
    rig.OnLoop([&](Controller& c, ConnectionMonitor&) {
        clearing.Start();
        EXPECT_TRUE(c.ArticleClearingRunning());
        EXPECT_FALSE(clearingView.enabledNow);
    });
    // The first "Driver pornit" comes from StartDriver, so the second one marks the restart.
    ASSERT_TRUE(
        tambo::testing::WaitUntil([&] { return rig.view.lines.Count("Driver pornit") == 2; }, kStartTimeout))
        << "the driver was not started again";
    // The restarted driver's start-up reads send 69 and 107 too: the clearing's pair is the one
    // "107,DA", right after its Z report.
    const auto frames = rig.emu.Received();
    std::vector<size_t> clears;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].command == 107 && frames[i].data == "DA") {
            clears.push_back(i);
        }
    }
    ASSERT_EQ(clears.size(), 1u);
    // Guards the index below: with the clear at position 0, clears[0] - 1 would wrap around to a
    // huge unsigned value.
    ASSERT_GT(clears[0], 0u);
    EXPECT_EQ(frames[clears[0] - 1].command, 69);
    EXPECT_EQ(frames[clears[0] - 1].data, "1N");
    // Started, stopped for the clearing, started again.
    std::vector<std::string> driverLines;
    for (const auto& line : rig.view.lines.Lines()) {
        if (line.text.starts_with("Driver ")) {
            // "Driver pornit" has 13 characters, so anything after it is cut off. "Driver oprit"
            // has 12 and therefore has to be the whole line to compare equal.
            driverLines.push_back(line.text.substr(0, 13));
        }
    }
    EXPECT_EQ(driverLines, (std::vector<std::string>{"Driver pornit", "Driver oprit", "Driver pornit"}));
    rig.OnLoop([&](Controller& c, ConnectionMonitor&) {
        EXPECT_FALSE(c.ArticleClearingRunning());
        EXPECT_TRUE(c.DriverStarted());
        EXPECT_TRUE(clearingView.enabledNow);
    });
}

// The pause answers whether the driver was running, and the callback resumes it only on true. A
// stop requested while the pause is pending turns the answer to false, so the driver stays
// stopped.
TEST(ControllerWiring, PausedDriverComesBackUnlessSomeoneElseStoppedIt) {
    struct Case {
        const char* name;
        bool stopMeanwhile;
        bool running;
    };
    const Case cases[] = {
        {"pause alone", false, true},
        {"Stop pressed meanwhile", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRig rig;
        ASSERT_TRUE(rig.started);
        StartDriver(rig);
        // Three states: -1 while the callback has not come, then 1 or 0 for its argument. The wait
        // below relies on -1 being neither answer.
        std::atomic<int> answer = -1;
        rig.OnLoop([&](Controller& controller, ConnectionMonitor&) {
            controller.PauseDriver([&](bool wasRunning) {
                answer = wasRunning ? 1 : 0;
                if (wasRunning) {
                    controller.ResumeDriver();
                }
            });
            // Requested in the same callback as the pause, so the stop arrives before the loop can
            // go on to other work.
            if (c.stopMeanwhile) {
                controller.RequestDriverStop(kPendingNothing);
            }
        });
        ASSERT_TRUE(tambo::testing::WaitUntil([&] { return answer != -1; }, kStartTimeout));
        EXPECT_EQ(answer, c.running ? 1 : 0);
        rig.OnLoop([&](Controller& controller, ConnectionMonitor&) {
            EXPECT_EQ(controller.DriverStarted(), c.running);
            // With the driver stopped a pause answers at once.
            std::optional<bool> again;
            // An empty optional differs from one holding false, so the comparison also fails if
            // the callback has not run by the time PauseDriver returns.
            if (!c.running) {
                controller.PauseDriver([&](bool wasRunning) { again = wasRunning; });
                EXPECT_EQ(again, std::optional<bool>(false));
            }
        });
    }
}

}  // namespace
}  // namespace tambo::app::testing
