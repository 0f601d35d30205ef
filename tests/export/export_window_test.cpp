// The export window's logic end to end: the register's check, our fiscal-memory plug-in over the
// emulator's pseudo-terminal, a stand-in DUK for the declaration, and the mail job it leaves.
#include "export/export_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "base/setting_keys.h"
#include "duk_stand_in.h"
#include "emulator/emulator.h"
#include "export/declaration_pdf.h"
#include "fiscal_memory_fixture.h"
#include "receipt/receipt_hooks.h"
#include "settings_fixture.h"
#include "test_event_loop.h"
#include "wait.h"
#include "zip_reader.h"

namespace tambo::xmlexport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tambo::testing::ReadBytes;
using tambo::testing::ReadZip;
using tambo::testing::WaitUntil;
using tambo::testing::WriteBytes;

class ExportWindowTest : public tambo::testing::SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        std::string error;
        // The emulator has to run before its port path can be stored as the register's port.
        ASSERT_TRUE(emulator.Start(error)) << error;
        StoreZReportsAroundMarch2024(emulator);
        settings.Get(base::keys::kSerialComPort).SetValue(emulator.PortPath());
        settings.Get(base::keys::kSerialComSpeed).SetValue("115200");
        settings.Get(base::keys::kFiscalMemoryPlugin).SetValue(TAMBO_FM_PLUGIN);
        // With 202402 stored, a check in April 2024 finds March due. Tests that need another month
        // overwrite this value.
        settings.Get(base::keys::kDateLastAutoXml).SetValue("202402");
        settings.Get(base::keys::kEMailSubject).SetValue("Magazin");
        WriteOnePagePdf(dir / "page.pdf");
        InstallStandInDuk(dir.Path(), dir.Path(),
                          RenderPdfCommand(dir / "page.pdf") + "\nprintf 'OK' > answer.txt");
    }

    ExportServices Services() {
        // The 3 is the number of attempts, which the view shows as "incercarea 1 din 3".
        return {receipt::CommandThreadContext{link, loop, hooks, {}},
                settings,
                log,
                view,
                library,
                autoMail,
                dir.Path(),
                ExportAttempts{3, 10ms}};
    }

    // Runs on the main thread, as the window's handlers do, and waits for it.
    void OnMain(const std::function<void()>& task) { loop.RunSync(task); }

    // The run counts as over when the worker is idle and the automatic mail step has finished too,
    // because packaging continues under autoMail's flag. Gives false if that takes more than 30
    // seconds.
    bool WaitForEnd(ExportWindowLogic& logic) {
        return WaitUntil(
            [&] {
                bool idle = false;
                // Both flags are read in one main-thread task, so no other main-thread task can
                // change one of them between the two reads.
                OnMain([&] { idle = !logic.Running() && !autoMail.AutomaticExport(); });
                return idle;
            },
            30s);
    }

    // Builds the path without looking at the disk, so it also serves to assert that a job is
    // absent.
    fs::path Job(const std::string& name) const { return dir / "Mail" / "OutBox" / name; }
    // A missing log reads as empty text, so it can be searched or added to a failure message
    // without a check first.
    std::string ErrorLog() const { return fs::exists(dir / "error.log") ? ReadBytes(dir / "error.log") : ""; }

    emulator::Emulator emulator;
    devicelink::DeviceLink link{settings, log};
    tambo::testing::TestEventLoop loop;
    tambo::testing::RecordingView view;
    receipt::ReceiptHooks hooks;
    FiscalMemoryLibrary library;
    // This flag pattern makes the address take the monthly export. The pattern true, false, false,
    // used further down, does not.
    std::vector<mail::DestinationEmailAddress> destinations{{"contabil@firma.ro", false, true, false}};
    // The first callback reads destinations at each call, so a test can replace the list after
    // construction. Both callbacks capture this and use members declared earlier or inherited,
    // which are still alive while autoMail is destroyed.
    AutoExportMail autoMail{settings, log, clock, [this] { return destinations; },
                            [this](const fs::path& folder, std::string& error) {
                                return GeneratePdf(dir.Path(), folder, log, error);
                            }};
};

TEST_F(ExportWindowTest, AutomaticMarchExportIsMailedWithTheDeclarationAndTheArchive) {
    ExportWindowLogic logic(Services());
    // April is the current month, so the exported month is March. The second argument says whether
    // an export window is open.
    OnMain([&] { logic.AutomaticExportCheck({2024, 4}, false); });
    ASSERT_TRUE(WaitForEnd(logic));

    // The job folder carries the padded month, 202403, while the archive inside it is named with
    // the bare month, 3_2024.
    const fs::path job = Job("XML_202403");
    ASSERT_TRUE(fs::exists(job / "body.txt")) << ErrorLog();
    EXPECT_FALSE(fs::exists(job / "in_work")) << "a complete job is released";
    const auto fields = FieldsOf(job / "Attachments" / "A4200_De_Semnat.p7b.pdf");
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "Semnatura Digitala");
    const auto archive = ReadZip(job / "Attachments" / "Arhiva_XML_3_2024.zip");
    // The archive is read into a map sorted by name, so the list can be compared in a fixed order
    // whatever the order inside the ZIP.
    std::vector<std::string> names;
    for (const auto& [name, content] : archive) {
        names.push_back(name);
    }
    // Z 2 and Z 3 are the March reports. The plug-in names its container after the Z range, and by
    // the time it is archived it bears the fixed name Perioada_raportare.p7b.
    EXPECT_EQ(names, (std::vector<std::string>{"DY412345_Z_0002.xml", "DY412345_Z_0003.xml",
                                               "Perioada_raportare.p7b"}));
    EXPECT_NE(archive.at("DY412345_Z_0003.xml").find(">30.25</Total>"), std::string::npos);
    EXPECT_EQ(settings.Get(base::keys::kDateLastAutoXml).GetValue(), "202403");
    // The DUK rendered the period's container in TEMP_XML, which is gone with the rest.
    EXPECT_NE(ReadBytes(dir / "args").find("Perioada_raportare.p7b"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "Mail" / "TEMP_XML"));

    // What the user saw, in order: the start, each stage, the end.
    for (const char* line :
         {"Se verifica rapoartele Z pentru perioada selectata.",
          "Se verifica rapoartele Z pentru luna 03/2024", "Export XML: incercarea 1 din 3",
          "Export efectuat cu success", "Se genereaza declaratia PDF", "Se arhiveaza fisierele exportului",
          "E-mailul exportului 3 2024 asteapta trimiterea"}) {
        // IndexOf gives the line's position, or -1 if it was not shown. This loop proves presence;
        // the order is checked below for one pair of lines.
        EXPECT_GE(view.IndexOf(line), 0) << line;
    }
    EXPECT_LT(view.IndexOf("Export XML: incercarea 1 din 3"), view.IndexOf("Export efectuat cu success"));

    // The month is done: a later check the same month asks the register nothing.
    emulator.ClearReceived();
    // The stored month is now 202403, the month before April, so nothing is due. The emulator's
    // record was cleared first because the finished export had filled it.
    OnMain([&] { logic.AutomaticExportCheck({2024, 4}, false); });
    OnMain([&] { EXPECT_FALSE(logic.Running()); });
    EXPECT_TRUE(emulator.Received().empty());
}

// Stored 202312 and current February make January 2024 due, a month for which the register holds
// no Z report. This is a normal end, not a failure: a mail still goes out and the month is
// recorded as done.
TEST_F(ExportWindowTest, AMonthWithoutZReportsMailsThatItHadNone) {
    settings.Get(base::keys::kDateLastAutoXml).SetValue("202312");
    ExportWindowLogic logic(Services());
    OnMain([&] { logic.AutomaticExportCheck({2024, 2}, false); });
    ASSERT_TRUE(WaitForEnd(logic));

    EXPECT_GE(view.IndexOf(
                  "Nu exista rapoarte Z pentru luna 01/2024, prin urmare nu exista fisiere XML de exportat."),
              0);
    // The check's answer alone ends the run, before the fiscal memory is read.
    EXPECT_EQ(emulator.ExecutedCount(94), 0) << "the export itself never ran";
    bool found = false;
    // The job's folder name is not assumed here, so the subject of each queued job is searched.
    for (const auto& entry : fs::directory_iterator(dir / "Mail" / "OutBox")) {
        const std::string subject = ReadBytes(entry.path() / "subject.txt");
        found = found || subject.find("fara rapoarte Z") != std::string::npos;
    }
    EXPECT_TRUE(found) << ErrorLog();
    // Without this step each later check in February would mail the same notice again.
    EXPECT_EQ(settings.Get(base::keys::kDateLastAutoXml).GetValue(), "202401");
}

// The stored month moves on only when the export ends well. After a failure it stays 202402, so
// March is still due at the next check.
TEST_F(ExportWindowTest, AFailedExportIsShownAndTheMonthIsTriedAgainLater) {
    emulator.SetSilentLineRequests(-1);  // the fiscal memory's report stops after its first line
    ExportWindowLogic logic(Services());
    OnMain([&] { logic.AutomaticExportCheck({2024, 4}, false); });
    ASSERT_TRUE(WaitForEnd(logic));

    // The -3 is the plug-in's own result for a report that breaks off, carried through to the line
    // the user sees.
    EXPECT_GE(view.IndexOf("Eroare Export Automat XML:Eroare export XML Daisy (-3)"), 0);
    EXPECT_NE(ErrorLog().find("Error XML AutoExport:"), std::string::npos);
    EXPECT_EQ(settings.Get(base::keys::kDateLastAutoXml).GetValue(), "202402");
    // A failed export must leave no job behind, or the sender could pick up a mail without its
    // archive.
    EXPECT_FALSE(fs::exists(Job("XML_202403")));

    // Once the register answers, the next trigger exports the month.
    emulator.SetSilentLineRequests(0);
    // The same logic object is used again, so a failure must have returned it to idle.
    OnMain([&] { logic.AutomaticExportCheck({2024, 4}, false); });
    ASSERT_TRUE(WaitForEnd(logic));
    EXPECT_TRUE(fs::exists(Job("XML_202403") / "Attachments" / "Arhiva_XML_3_2024.zip")) << ErrorLog();
    EXPECT_EQ(settings.Get(base::keys::kDateLastAutoXml).GetValue(), "202403");
}

// The two refusals differ: an open window is written to the error log, while a missing monthly
// destination simply means that nothing is due.
TEST_F(ExportWindowTest, AnOpenExportWindowOrNoMonthlyDestinationExportsNothing) {
    ExportWindowLogic logic(Services());
    OnMain([&] { logic.AutomaticExportCheck({2024, 4}, true); });
    EXPECT_NE(ErrorLog().find("Error AutoXML"), std::string::npos);

    destinations = {{"z@firma.ro", true, false, false}};
    OnMain([&] { logic.AutomaticExportCheck({2024, 4}, false); });

    // There is no wait before this test of the flags, because a refused check must not have
    // started anything by the time it returns.
    OnMain([&] { EXPECT_FALSE(logic.Running() || autoMail.AutomaticExport()); });
    // Covers both refused checks: not even the check command may reach the register.
    EXPECT_TRUE(emulator.Received().empty());
    EXPECT_EQ(settings.Get(base::keys::kDateLastAutoXml).GetValue(), "202402");
}

// Adds the handlers of a manual export, which record what the window would show. ended stays empty
// until the worker's end is reported.
class ManualExportTest : public ExportWindowTest {
  protected:
    // The result is built directly in the caller's variable. The handlers capture this, so the
    // logic must not outlive the fixture.
    ExportWindowLogic Logic() {
        ManualExportHandlers handlers;
        // Reads parent when the chooser is opened, so a test can reset it later to act as a
        // cancelled dialog.
        handlers.chooseParentFolder = [this]() -> std::optional<fs::path> { return parent; };
        handlers.showMessage = [this](const std::string& text, bool information) {
            // The test's thread reads these records while an export is running, so writers and
            // readers take the same lock.
            std::lock_guard lock(recordLock);
            messages.push_back({text, information});
        };
        handlers.workerEnded = [this](const ExportOutcome& outcome, const fs::path& folder,
                                      const std::string& name) {
            std::lock_guard lock(recordLock);
            // The outcome is reduced to "ok" or the error text, so one comparison covers result,
            // folder and name.
            ended = {outcome.success ? "ok" : outcome.error, folder.string(), name};
        };
        return ExportWindowLogic(Services(), std::move(handlers));
    }

    struct Message {
        std::string text;
        bool information = false;
    };
    // Returns a copy, so the lock is released before the test compares anything.
    std::vector<Message> Messages() {
        std::lock_guard lock(recordLock);
        return messages;
    }
    std::vector<std::string> Ended() {
        std::lock_guard lock(recordLock);
        return ended;
    }
    // Looks at Running alone, unlike WaitForEnd, since a manual export does not go through
    // autoMail.
    bool WaitIdle(ExportWindowLogic& logic) {
        return WaitUntil(
            [&] {
                bool idle = false;
                OnMain([&] { idle = !logic.Running(); });
                return idle;
            },
            20s);
    }

    // The folder is only named here; tests that need it on disk create it themselves.
    std::optional<fs::path> parent = dir / "Exporturi";
    std::mutex recordLock;
    std::vector<Message> messages;
    std::vector<std::string> ended;
};

TEST_F(ManualExportTest, AnExistingExportFolderIsReplacedByTheNewExport) {
    const fs::path folder = *parent / "Export_XML_Luna_03_2024";
    fs::create_directories(folder / "old");
    // The old container sits one level down under the name the new one will get, so the clearing
    // has to be recursive and must not mistake it for a result.
    WriteBytes(folder / "old" / "Perioada_raportare.p7b", "last year's try");
    WriteBytes(folder / "stale.txt", "x");
    ExportWindowLogic logic = Logic();
    OnMain([&] { logic.StartExport(MonthlyPeriod({2024, 3})); });
    // A message ends the wait as well, so a failed export shows its text at once instead of using
    // up the 30 seconds.
    ASSERT_TRUE(WaitUntil([&] { return !Ended().empty() || !Messages().empty(); }, 30s));
    ASSERT_TRUE(WaitIdle(logic));
    // The message is indexed only when the assertion fails, and then there is at least one.
    ASSERT_TRUE(Messages().empty()) << Messages()[0].text;

    EXPECT_EQ(Ended(), (std::vector<std::string>{"ok", folder.string(), "Export_XML_Luna_03_2024"}));
    EXPECT_FALSE(fs::exists(folder / "old"));
    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    EXPECT_TRUE(fs::exists(folder / "Perioada_raportare.p7b"));
    EXPECT_TRUE(fs::exists(folder / "DY412345_Z_0002.xml"));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ManualExportTest, AnAutomaticCheckDuringAManualExportLeavesItAlone) {
    fs::create_directories(*parent);
    emulator.SetAnswerDelay(300ms);  // the manual export is still checking when the trigger comes
    ExportWindowLogic logic = Logic();
    // Both calls share one main-thread task, so no other main-thread task can run between the
    // start and the trigger.
    OnMain([&] {
        logic.StartExport(MonthlyPeriod({2024, 3}));
        logic.AutomaticExportCheck({2024, 4}, false);
        EXPECT_FALSE(autoMail.AutomaticExport());
    });
    EXPECT_NE(ErrorLog().find("Error AutoXML"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return !Ended().empty(); }, 30s));
    ASSERT_TRUE(WaitIdle(logic));
    EXPECT_EQ(Ended(), (std::vector<std::string>{"ok", (*parent / "Export_XML_Luna_03_2024").string(),
                                                 "Export_XML_Luna_03_2024"}));
    // This is the opening line of an automatic run; -1 shows that the refused check did not get
    // that far.
    EXPECT_EQ(view.IndexOf("Se verifica rapoartele Z pentru perioada selectata."), -1);
    // A manual export of March does not count as the automatic one, so March remains due.
    EXPECT_EQ(settings.Get(base::keys::kDateLastAutoXml).GetValue(), "202402");
}

// Three early ends in one logic object, each of which must leave it ready for the next start.
TEST_F(ManualExportTest, NoReportMissingKindAndCancelledChooserEndIdle) {
    ExportWindowLogic logic = Logic();
    // No Z 7 is stored, so the check ends the export with an information message.
    OnMain([&] { logic.StartExport(ExportPeriod{ExportKind::ByZ, "7", "7"}); });
    ASSERT_TRUE(WaitIdle(logic));
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text,
              "Nu exista rapoarte Z pentru raportul Z 7, prin urmare nu exista fisiere XML de exportat.");
    EXPECT_TRUE(Messages()[0].information);

    // No wait is needed: the missing choice is answered inside the call.
    OnMain([&] { logic.StartExport(std::nullopt); });
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Messages()[1].text, "Selectati perioada sau intervalul Z pentru export.");

    parent.reset();  // the user cancels the folder chooser
    // March has Z reports, so the cancelled chooser is what stops this export. It does so
    // silently, and the message count stays at two.
    OnMain([&] { logic.StartExport(MonthlyPeriod({2024, 3})); });
    ASSERT_TRUE(WaitIdle(logic));
    EXPECT_TRUE(Ended().empty());
    EXPECT_EQ(emulator.ExecutedCount(94), 0);
    EXPECT_EQ(Messages().size(), 2u);
}

}  // namespace
}  // namespace tambo::xmlexport
