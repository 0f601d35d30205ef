// The export worker's attempts against a scripted fiscal-memory plug-in loaded with dlopen: the
// arguments each kind of period passes, the retries and their texts, and the container's rename.
#include "export/xml_export.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/text.h"
#include "export/xml_export_thread.h"
#include "receipt/receipt_hooks.h"
#include "settings_fixture.h"
#include "temp_dir.h"
#include "test_event_loop.h"
#include "wait.h"

namespace tambo::xmlexport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

// Drives the export attempts against a plug-in that plays a script, first directly through
// RunExportAttempts, then inside Xml_Export_Thread. A test writes one line for each plug-in call
// it expects. Each call uses up the front line and logs its arguments, so the checks can read the
// outcome, the log, the unused lines and the export folder. The plug-in finds its script through
// an environment variable, which belongs to the whole process and must point at the current test's
// file before the first call.
class XmlExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TAMBO_FM_SCRIPT", script.c_str(), 1);
        // The plug-in writes its files with a plain ofstream, which creates no folders; without
        // this step the files would silently be missing.
        fs::create_directories(folder);
        std::string error;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a
        // library that did not load.
        ASSERT_TRUE(library.Load({fs::path(TAMBO_SCRIPTED_FM_PLUGIN)}, error)) << error;
    }

    // One line per expected call, in call order. A line of the wrong kind is used up all the same
    // and makes that call return -1.
    void Script(const std::string& lines) { WriteBytes(script, lines); }

    std::vector<std::string> Calls() const { return base::SplitLines(ReadBytes(script.string() + ".calls")); }

    // Three attempts with a pause of only 10 ms keep the failing cases quick. The callback gets
    // the attempt's number, counted from 1, and attemptsSeen collects those numbers in order.
    ExportOutcome Run(ExportPeriod period, std::vector<int>* attemptsSeen = nullptr) {
        const ExportRun run{"115200", "/dev/ttyDaisy", std::move(period), folder};
        return RunExportAttempts(library, run, ExportAttempts{3, 10ms}, [&](int attempt) {
            if (attemptsSeen != nullptr) {
                attemptsSeen->push_back(attempt);
            }
        });
    }

    // Declared before script and folder, because members are initialised in declaration order and
    // both paths are built from it.
    TempDir dir;
    fs::path script = dir / "script.txt";
    fs::path folder = dir / "Export_XML_Luna_03_2024";
    FiscalMemoryLibrary library;
};

// A bound that does not belong to the period's kind must arrive as a null string or as -1. ByZ 12
// to 15, for example, passes null dates, 12 and 15, then -1 for both month and year.
TEST_F(XmlExportTest, EachKindOfPeriodPassesItsBoundsAndNullsTheOthers) {
    const struct {
        ExportPeriod period;
        const char* reportArguments;
    } cases[] = {
        {{ExportKind::Monthly, "3", "2024"}, "report 2 0 0 (null) (null) -1 -1 3 2024"},
        {{ExportKind::ByDate, "010324", "310324"}, "report 2 0 0 010324 310324 -1 -1 -1 -1"},
        {{ExportKind::ByZ, "12", "15"}, "report 2 0 0 (null) (null) 12 15 -1 -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reportArguments);
        // The plug-in appends to this log, so the lines of the case before would otherwise be
        // compared again.
        fs::remove(script.string() + ".calls");
        // Code 1 is what counts as success for both calls. The report line names no files, so an
        // export also succeeds when there is no container to rename.
        Script("init 1 ok\nreport 1 ok\n");
        const ExportOutcome outcome = Run(c.period);
        EXPECT_TRUE(outcome.success) << outcome.error;
        // The whole log is compared, so an extra call fails the test as much as a wrong argument.
        // The speed is text in ExportRun and reaches the plug-in as a number.
        EXPECT_EQ(Calls(), (std::vector<std::string>{"init Romania /dev/ttyDaisy 115200 0 0",
                                                     c.reportArguments + (" " + folder.string() + " 0")}));
    }
}

TEST_F(XmlExportTest, BoundsThatAreNoNumbersNeverReachTheLibrary) {
    // Both calls are scripted to succeed, so a bad period that slipped through would show up as a
    // success. One script serves all the cases because none of them may use a line.
    Script("init 1 ok\nreport 1 ok\n");
    for (const ExportPeriod& period :
         {ExportPeriod{ExportKind::Monthly, "13", "2024"}, ExportPeriod{ExportKind::Monthly, "3;1", "2024"},
          ExportPeriod{ExportKind::ByDate, "01032", "310324"},
          ExportPeriod{ExportKind::ByDate, "01/03/24", "310324"}, ExportPeriod{ExportKind::ByZ, "-1", "5"},
          ExportPeriod{ExportKind::ByZ, "", ""}}) {
        SCOPED_TRACE(period.first + " " + period.second);
        const ExportOutcome outcome = Run(period);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.error.rfind("Perioada exportului nu este valida", 0), 0u) << outcome.error;
    }
    // The plug-in logs on entry, before it looks at the script. With no log after all the periods,
    // not even the init call was made.
    EXPECT_FALSE(fs::exists(script.string() + ".calls"));
}

TEST_F(XmlExportTest, FirstAttemptFailsAndTheSecondSucceeds) {
    // A refused init must end its attempt without a report call. A report made there would use up
    // "init 1 ok" as a line of the wrong kind, and the second attempt would then fail too.
    Script("init 0 busy\ninit 1 ok\nreport 1 ok a.p7b\n");
    std::vector<int> attempts;
    const ExportOutcome outcome = Run({ExportKind::Monthly, "3", "2024"}, &attempts);
    EXPECT_TRUE(outcome.success) << outcome.error;
    // The "busy" of the first attempt must not linger once a later attempt succeeds.
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(attempts, (std::vector<int>{1, 2}));
    EXPECT_TRUE(fs::exists(folder / "Perioada_raportare.p7b"));
}

// In the first and last case the third attempt fails with another code and status than the two
// before, which shows whose text is kept. Only the report errors mention the number of attempts,
// and only -205 adds the hint that the period may hold no Z reports.
TEST_F(XmlExportTest, ThreeFailuresEndWithTheLastAttemptsText) {
    const struct {
        const char* name;
        const char* script;
        const char* error;
    } cases[] = {
        {"init refused", "init 0 busy\ninit 0 busy\ninit -3 closed\n",
         "Eroare Initializare Export XML Daisy (-3). \n\nMesaj Eroare: Status: closed"},
        {"no Z report",
         "init 1 ok\nreport -205 empty\ninit 1 ok\nreport -205 empty\ninit 1 ok\nreport -205 empty\n",
         "Eroare export XML Daisy (-205). \n\nMesaj Eroare: Status: empty \nTambo Daisy a facut 3 incercari. "
         "\n\nEste posibil sa nu existe rapoare Z listate in perioada solicitata."},
        {"another report error",
         "init 1 ok\nreport -7 x\ninit 1 ok\nreport -7 x\ninit 1 ok\nreport -9 broken\n",
         "Eroare export XML Daisy (-9). \n\nMesaj Eroare: Status: broken \nTambo Daisy a facut 3 "
         "incercari. "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.script);
        std::vector<int> attempts;
        const ExportOutcome outcome = Run({ExportKind::ByZ, "7", "7"}, &attempts);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
        // Each attempt uses one line when init is refused and two when the report fails, so three
        // attempts empty the script exactly. A further call would find no line and change the
        // status in the error text.
        EXPECT_EQ(ReadBytes(script), "") << "every scripted call was made";
    }
}

// Each scripted file contains its own name, so its origin can still be read after the rename. Of
// the two .p7b files the one with 15 characters wins over the one with 10; the .xml file and the
// shorter container stay as they are.
TEST_F(XmlExportTest, TheLongestContainerNameBecomesThePeriodsContainer) {
    Script("init 1 ok\nreport 1 ok Z_0001.p7b Z_0001_full.p7b Z_0002.xml\n");
    ASSERT_TRUE(Run({ExportKind::Monthly, "3", "2024"}).success);
    EXPECT_EQ(ReadBytes(folder / "Perioada_raportare.p7b"), "Z_0001_full.p7b");
    EXPECT_FALSE(fs::exists(folder / "Z_0001_full.p7b"));
    EXPECT_TRUE(fs::exists(folder / "Z_0001.p7b"));
    EXPECT_TRUE(fs::exists(folder / "Z_0002.xml"));

    // A file already holding the name is kept, and so is the longer one.
    WriteBytes(folder / "a_much_longer_name.p7b", "new");
    NameThePeriodContainer(folder);
    EXPECT_EQ(ReadBytes(folder / "Perioada_raportare.p7b"), "Z_0001_full.p7b");
    EXPECT_EQ(ReadBytes(folder / "a_much_longer_name.p7b"), "new");
}

TEST(FiscalMemoryLibraryLoad, MissingOrBrokenPluginIsNamed) {
    TempDir dir;
    FiscalMemoryLibrary library;
    std::string error;
    const fs::path program = dir / "bin";
    // The empty last argument means no plug-in path was given, so only the standard places are
    // tried, and the error has to list each one.
    EXPECT_FALSE(library.Load(FiscalMemoryPluginCandidates(dir.Path(), program, ""), error));
    for (const fs::path& where : {dir / kFiscalMemoryPluginName, program / kFiscalMemoryPluginName,
                                  dir / "lib" / "tambo-daisy" / kFiscalMemoryPluginName}) {
        EXPECT_NE(error.find(where.string()), std::string::npos) << error;
    }

    // This file exists but cannot be loaded, which must give its own message and leave the library
    // unloaded.
    WriteBytes(dir / "plugin.so", "not a library");
    EXPECT_FALSE(library.Load(
        FiscalMemoryPluginCandidates(dir.Path(), dir.Path(), (dir / "plugin.so").string()), error));
    EXPECT_NE(error.find("nu poate fi incarcata"), std::string::npos) << error;
    EXPECT_FALSE(library.Loaded());
}

// The worker in the background: it waits for the device link like every user action, reports
// its attempts on the main thread, and a stop ends its pause between attempts.
class XmlExportThreadTest : public tambo::testing::SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        ::setenv("TAMBO_FM_SCRIPT", script.c_str(), 1);
        fs::create_directories(folder);
    }

    // The library goes in unloaded, unlike in XmlExportTest; loading it from the candidates is
    // part of what is tested here.
    std::shared_ptr<Xml_Export_Thread> Create(std::vector<fs::path> candidates, ExportAttempts attempts) {
        return Xml_Export_Thread::Create(
            receipt::CommandThreadContext{link, loop, hooks, {}}, library, std::move(candidates),
            ExportRun{"115200", "/dev/ttyDaisy", {ExportKind::Monthly, "3", "2024"}, folder}, attempts,
            [this](int attempt, int of) {
                EXPECT_TRUE(loop.OnLoopThread());
                // The callback runs on the loop's thread while the test's thread reads the list
                // through Seen(), so both sides take seenLock.
                std::lock_guard lock(seenLock);
                seen.push_back(std::to_string(attempt) + "/" + std::to_string(of));
            });
    }

    // Nothing resets ended, so a fixture can wait for one run only.
    bool RunToEnd(Xml_Export_Thread& thread) {
        thread.Start([this](receipt::CommandThread&) { ended = true; });
        return tambo::testing::WaitUntil([this] { return ended.load(); }, 20s);
    }

    std::vector<std::string> Seen() {
        std::lock_guard lock(seenLock);
        return seen;
    }

    fs::path script = dir / "script.txt";
    fs::path folder = dir / "XML";
    devicelink::DeviceLink link{settings, log};
    tambo::testing::TestEventLoop loop;
    receipt::ReceiptHooks hooks;
    FiscalMemoryLibrary library;
    std::mutex seenLock;
    std::vector<std::string> seen;
    std::atomic<bool> ended = false;
};

TEST_F(XmlExportThreadTest, ReportsEachAttemptOnTheMainThreadAndLetsTheLinkGo) {
    WriteBytes(script, "init 0 busy\ninit 1 ok\nreport 1 ok Z.p7b\n");
    auto thread = Create({fs::path(TAMBO_SCRIPTED_FM_PLUGIN)}, ExportAttempts{3, 10ms});
    ASSERT_TRUE(RunToEnd(*thread));
    EXPECT_TRUE(thread->Success()) << thread->ErrorText();
    // "3/3" must not appear, since the second attempt succeeded.
    EXPECT_EQ(Seen(), (std::vector<std::string>{"1/3", "2/3"}));
    EXPECT_TRUE(fs::exists(folder / "Perioada_raportare.p7b"));
    // try_to_lock turns a link that is still held into a failed check instead of a test that
    // hangs.
    std::unique_lock free(link.Lock(), std::try_to_lock);
    EXPECT_TRUE(free.owns_lock()) << "the link is let go at the end";
}

TEST_F(XmlExportThreadTest, MissingPluginIsARefusedInitNamingWhereItWasLookedFor) {
    auto thread = Create(FiscalMemoryPluginCandidates(dir.Path(), dir.Path(), ""), ExportAttempts{3, 10ms});
    ASSERT_TRUE(RunToEnd(*thread));
    EXPECT_FALSE(thread->Success());
    EXPECT_EQ(
        thread->ErrorText().rfind("Eroare Initializare Export XML Daisy (-1). \n\nMesaj Eroare: Status: ", 0),
        0u)
        << thread->ErrorText();
    EXPECT_NE(thread->ErrorText().find((dir / kFiscalMemoryPluginName).string()), std::string::npos);
    EXPECT_TRUE(Seen().empty()) << "no attempt without a plug-in";
}

// A program closing during the 10 s pause does not wait for it.
TEST_F(XmlExportThreadTest, StopEndsThePauseBetweenAttempts) {
    WriteBytes(script, "init 0 busy\ninit 1 ok\nreport 1 ok\n");
    // An hour is far longer than the waits of 20 s below, so the worker can only end in time if
    // the stop cuts the pause short.
    auto thread = Create({fs::path(TAMBO_SCRIPTED_FM_PLUGIN)}, ExportAttempts{3, std::chrono::hours(1)});
    thread->Start([this](receipt::CommandThread&) { ended = true; });
    ASSERT_TRUE(tambo::testing::WaitUntil([this] { return !Seen().empty(); }, 20s));
    thread->RequestStop();
    ASSERT_TRUE(tambo::testing::WaitUntil([this] { return ended.load(); }, 20s));
    EXPECT_FALSE(thread->Success());
    EXPECT_EQ(thread->ErrorText(),
              "Eroare Initializare Export XML Daisy (0). \n\nMesaj Eroare: Status: busy");
    EXPECT_EQ(Seen(), std::vector<std::string>{"1/3"});
    // The remaining lines would have made a second attempt succeed, so finding them untouched
    // proves it never began.
    EXPECT_EQ(ReadBytes(script), "init 1 ok\nreport 1 ok\n") << "no second attempt";
}

}  // namespace
}  // namespace tambo::xmlexport
