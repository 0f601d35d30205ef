/*
 * Checks that the folder driver prints a job the right number of times and files it in the right
 * place, even when a move, an answer, the paper or the driver itself gives out. Most driver tests
 * start the scan, drop jobs by renaming, wait for an event, a file or a frame, and then compare
 * the register's ledger with the job folders and answers. The settlement tests first put a job on
 * record and send part of it without the driver, so that the next start has to find out from the
 * register what was done. Masks and report-only jobs are tested without a driver.
 */
#include "driver/scan_thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "base/clock.h"
#include "base/logging.h"
#include "driver/job_journal.h"
#include "driver/job_settlement.h"
#include "scan_fixture.h"
#include "temp_dir.h"

namespace tambo::driver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using receipt::testing::RecordingHooks;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::WaitUntil;
using tambo::testing::WriteBytes;
using testing::ScanThreadFixture;

// A blank setting falls back to the two default masks. Entries are trimmed and empty ones dropped;
// a bare extension, with or without its dot, gets "*." in front, and an entry with a wildcard
// stays as written, such as job*.x.
TEST(ScanMasks, FromTheExtensionsSetting) {
    const struct {
        const char* extensions;
        std::vector<std::string> masks;
    } cases[] = {
        {"", {"*.bon", "*.inp"}},
        {"   ", {"*.bon", "*.inp"}},
        {"*.bon;*.inp;*.txt", {"*.bon", "*.inp", "*.txt"}},
        {"txt;.dat;job*.x", {"*.txt", "*.dat", "job*.x"}},
        {" bon ; job?.txt ;", {"*.bon", "job?.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extensions);
        EXPECT_EQ(BuildMasks(c.extensions), c.masks);
    }
}

// Lines that start with # do not count, whether marker or comment. A single sale makes the whole
// job wait even if a Z report follows it, because the sale would be sent first.
TEST(ScanMasks, OverdueZReportLetsOnlyReportJobsThrough) {
    TempDir dir;
    base::ManualClock clock;
    base::Logger log(dir.Path(), clock);
    const struct {
        const char* name;
        const char* content;
        bool onlyReports;
    } cases[] = {
        {"z report", "Z,1,______,_,__;1;\r\n", true},
        {"x report with marker and comment", "#WeHandleErrors\r\n# note\r\nX,1,______,_,__;\r\n", true},
        {"raw report", "69,1N\r\n", true},
        {"norvex z", "Z^\r\n", true},
        {"a sale", "S,1,______,_,__;Paine;1;1;1;1;1;0;0;buc\r\nZ,1,______,_,__;1;\r\n", false},
        {"raw cash", "70,5.00\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir / "job.bon", c.content);
        receipt::JobFile job;
        std::string error;
        ASSERT_TRUE(receipt::ReadJob(log, dir / "job.bon", job, error)) << error;
        EXPECT_EQ(job.reportOnly, c.onlyReports);
    }
}

// A job whose file the job folders refuse to take (the move out of the working place fails).
FilingOps RefusingFor(const std::string& name) {
    // Only the move is replaced, and only for one name; other jobs are filed as usual. The second
    // copy of the operations is what the wrapper calls, so it reaches the real move and not
    // itself.
    FilingOps ops = SystemFilingOps();
    const FilingOps real = SystemFilingOps();
    ops.move = [name, real](const base::Folder& from, const std::string& file, const base::Folder& to,
                            std::string& error) {
        if (file == name) {
            error = "Operation not permitted";
            return false;
        }
        return real.move(from, file, to, error);
    };
    return ops;
}

class ScanThreadTest : public ScanThreadFixture {};

TEST_F(ScanThreadTest, AJobThatCannotBeFiledPrintsOnceSaysWhyAndTheOthersGoOn) {
    StartScan(RefusingFor("a.bon"));
    DropJob("a.bon", Receipt("Paine", "1.00"));
    // The same text is told twice, as an event line and as a notification, so two is the count for
    // one telling.
    ASSERT_TRUE(
        WaitUntil([&] { return Count("Bonul a.bon a fost printat, dar nu a putut fi mutat") >= 2; }, 30s))
        << EventText();
    DropJob("b.bon", Receipt("Lapte", "2.00"));
    DropJob("c.bon", Receipt("Oua", "3.00"));
    ASSERT_TRUE(WaitForFile(scanFolder / kBonOK / "c.bon")) << EventText();
    ASSERT_TRUE(WaitForFile(scanFolder / kBonOK / "b.bon")) << EventText();
    EXPECT_EQ(LedgerCount("fiscal"), 3u) << "a.bon once, while the passes went on over it";
    EXPECT_EQ(Count("Eroare mutare fisier in:"), 1u) << "tried again quietly, told once";

    // Still on record after a restart.
    StopScan();
    // The new run refuses the same name again. Four receipts after d.bon then mean that the
    // restart did not print a.bon a second time.
    StartScan(RefusingFor("a.bon"));
    DropJob("d.bon", Receipt("Unt", "4.00"));
    ASSERT_TRUE(WaitForFile(scanFolder / kBonOK / "d.bon")) << EventText();
    EXPECT_EQ(LedgerCount("fiscal"), 4u);
    JobJournal journal(dir / kJobJournalFile);
    std::string error;
    // Its record is cleared right after the move.
    ASSERT_TRUE(WaitUntil([&] { return journal.Load(error) && !journal.Current(); }, 10s)) << error;
    ASSERT_EQ(journal.Unfiled().size(), 1u);
    const fs::path stuck = journal.Unfiled()[0].path;
    EXPECT_EQ(stuck.filename(), "a.bon");
    // The job lies in a folder of its own below the working place. That leaves room for a second
    // a.bon to be taken while the first is still stuck.
    EXPECT_EQ(stuck.parent_path().parent_path(), scanFolder / kBonWORK);
    EXPECT_TRUE(journal.Unfiled()[0].printed);
    EXPECT_TRUE(fs::exists(stuck));

    // Its caller writes it again: a new job under the old name.
    DropJob("a.bon", Receipt("Paine", "1.50"));
    ASSERT_TRUE(WaitUntil([&] { return LedgerCount("fiscal") == 5u; }, 30s)) << EventText();
    // The total tells the two jobs apart: 1.50 is the new one, while a reprint of the old one
    // would show 1.00.
    EXPECT_EQ(emu.Ledger().back().total, "1.50");

    // Once the folder takes them, both are filed; the newer one ends up under the name.
    StopScan();
    // The normal operations are back, so the start can file what the earlier runs could not. The
    // fiscal count must stay at five: filing late prints nothing.
    StartScan();
    ASSERT_TRUE(WaitUntil([&] { return journal.Load(error) && journal.Unfiled().empty(); }, 30s))
        << EventText();
    EXPECT_EQ(LedgerCount("fiscal"), 5u);
    EXPECT_FALSE(fs::exists(stuck));
    EXPECT_TRUE(fs::exists(scanFolder / kBonOK / "a.bon"));
}

TEST_F(ScanThreadTest, AJobThatCannotBeTakenFromTheScanFolderIsToldOnceAndNeverPrinted) {
    // An append-only folder accepts new files but does not let them be renamed away or deleted,
    // which is just what keeps the driver from taking a job. Setting the flag needs a suitable
    // file system and rights, so the test is skipped elsewhere.
    if (std::system(("chattr +a '" + scanFolder.string() + "' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "this file system or user cannot make a folder append-only";
    }
    // The flag is taken off in a destructor, so that this also happens when an assertion leaves
    // the test early; otherwise the temporary folder could not be removed.
    struct Undo {
        fs::path folder;
        ~Undo() { [[maybe_unused]] int rc = std::system(("chattr -a '" + folder.string() + "'").c_str()); }
    } undo{scanFolder};
    view.windowShown = true;  // every pass then asks the register: the frames count the passes
    StartScan();
    DropJob("a.bon", Receipt("Paine", "1.00"));
    DropJob("b.bon", Receipt("Lapte", "2.00"));
    ASSERT_TRUE(WaitUntil([&] { return Count("Bonul b.bon nu a putut fi preluat") >= 1; }, 30s))
        << EventText();
    const size_t passes = Frames(90).size();
    // More than ten further passes over the same two files give a repeated message time to appear
    // before it is counted.
    ASSERT_TRUE(WaitUntil([&] { return Frames(90).size() > passes + 10; }, 30s));
    EXPECT_EQ(Count("Bonul a.bon nu a putut fi preluat"), 2u) << "one line, one balloon";
    EXPECT_EQ(LedgerCount("fiscal"), 0u) << "a job the driver cannot take is never printed";
    EXPECT_TRUE(fs::exists(scanFolder / "a.bon"));
}

TEST_F(ScanThreadTest, RemovedJobFoldersAreMadeAgainBeforeFiling) {
    StartScan();
    // Removed once the driver is running, so what SetUp made cannot help; the driver has to make
    // the folders when it files a job. One good and one refused job need all three of them.
    for (const char* folder : {kBonOK, kBonERR, kBonANSWER}) {
        fs::remove_all(scanFolder / folder);
    }
    DropJob("a.bon", Receipt("Paine", "1.00"));
    DropJob("b.bon", {"S,1,______,_,__;Paine;1.00;0;1;1;1;0;0;buc"});  // quantity 0: refused
    ASSERT_TRUE(WaitForFile(scanFolder / kBonOK / "a.bon")) << EventText();
    ASSERT_TRUE(WaitForFile(scanFolder / kBonERR / "b.bon")) << EventText();
    EXPECT_NE(ReadBytes(scanFolder / kBonANSWER / "a.bon").find("CommandName=close_fiscal_receipt"),
              std::string::npos);
    EXPECT_EQ(LedgerCount("fiscal"), 1u);
}

TEST_F(ScanThreadTest, AReportJobPrintsWhileTheZReportIsDue) {
    StartScan();
    // The ledger is compared from here on, so the order check sees just what this test caused.
    const size_t firstEntry = emu.Ledger().size();  // the start-up's own Z report before it
    emu.SetZOverdue(true);
    DropJob("b_sale.bon", Receipt("Paine", "1.00"));
    ASSERT_TRUE(WaitUntil([&] { return Count("Trebuie listat raportul Z") >= 2; }, 30s)) << EventText();
    EXPECT_FALSE(fs::exists(scanFolder / kBonOK / "b_sale.bon")) << "a sale waits for the Z report";
    EXPECT_EQ(LedgerCount("fiscal"), 0u);
    // The sale was dropped first and is still waiting. The report has to pass it, and once it is
    // printed the sale goes on without being dropped again.
    DropJob("a_z.bon", {"Z,1,______,_,__;1;"});
    ASSERT_TRUE(WaitForFile(scanFolder / kBonOK / "a_z.bon")) << EventText();
    ASSERT_TRUE(WaitForFile(scanFolder / kBonOK / "b_sale.bon")) << EventText();
    const auto ledger = emu.Ledger();
    // Other kinds of entries are left out, so the check is just about the order: the Z report
    // first, then one receipt.
    std::vector<std::string> kinds;
    for (size_t i = firstEntry; i < ledger.size(); ++i) {
        const auto& e = ledger[i];
        if (e.kind == "z_report" || e.kind == "fiscal") {
            kinds.push_back(e.kind);
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"z_report", "fiscal"}));
}

TEST_F(ScanThreadTest, AnUnansweredLineOfAMarkedJobIsSettledAgainstTheRegisterNotCalledFailed) {
    StartScan();
    struct Case {
        const char* file;
        std::vector<std::string> lines;
        int lostCommand;
        const char* dataPrefix;
    };
    // A caller that handles errors sends again what it is told failed: a receipt whose close
    // went through must come back printed, and a cash-in that went through must not run twice.
    const Case cases[] = {
        {"close.bon", {"#WeHandleErrors", Receipt("Paine", "1.00")[0], Receipt("Paine", "1.00")[1]}, 56, ""},
        {"cash.bon", {"#WeHandleErrors", "I,1,______,_,__;0;25.00;;;;"}, 70, "25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const size_t fiscal = LedgerCount("fiscal");
        const size_t cashIns = LedgerCount("cash_in");
        // Carried out, but no answer however often it is asked for.
        emu.SetAnswerLostFor(c.lostCommand, c.dataPrefix, -1);
        DropJob(c.file, c.lines);
        // Waits for either folder, so that a job filed the wrong way fails at the check below and
        // not after a minute of waiting.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return fs::exists(scanFolder / kBonOK / c.file) || fs::exists(scanFolder / kBonERR / c.file);
            },
            60s))
            << EventText();
        emu.SetAnswerLostFor(c.lostCommand, "", 0);
        EXPECT_TRUE(fs::exists(scanFolder / kBonOK / c.file)) << EventText();
        // Each case adds to one of the two counts. A sum that grows by exactly one rules out a
        // repeat as well as an entry of the other kind.
        EXPECT_EQ(LedgerCount("fiscal") + LedgerCount("cash_in"), fiscal + cashIns + 1) << "carried out once";
    }
}

TEST_F(ScanThreadTest, StopEndsTheWaitForAnAnswerAtOnceAndKeepsTheJobOnRecord) {
    StartScan();
    std::vector<std::string> lines;
    for (int i = 0; i < 6; ++i) {
        lines.push_back("S,1,______,_,__;Articol " + std::to_string(i) + ";1.00;1;1;1;1;0;0;buc");
    }
    lines.push_back("T,1,______,_,__;0;6.00;;;;");
    // Six sales at 50 ms each leave time to act between the first sale and the end of the receipt.
    emu.SetAnswerDelay(50ms);  // time enough to see the receipt under way
    const fs::path job = DropJob("long.bon", lines);
    ASSERT_TRUE(WaitUntil([&] { return !Frames(58).empty(); }, 30s)) << EventText();
    // The register keeps saying "wait" (SYN) far longer than this test may take.
    emu.SetSynKeepAlive(20ms, 20s);
    // One more request after the change is one whose answer is being held back, so the stop
    // arrives while the driver is waiting for the register.
    const size_t sent = emu.Received().size();
    ASSERT_TRUE(emu.WaitForFrames(sent + 1, 10s));

    scan->RequestStop();
    // The register would keep the wait alive for 20 s, so finishing within 5 s shows that the stop
    // broke it off.
    EXPECT_TRUE(WaitUntil([&] { return scan->Finished(); }, 5s)) << "the stop ended the read at once";
    scan->Join();
    JobJournal journal(dir / kJobJournalFile);
    std::string error;
    ASSERT_TRUE(journal.Load(error)) << error;
    // The record must outlast the stop, because the next start needs it to settle the half-printed
    // receipt. The file stays where the record says it is.
    ASSERT_TRUE(journal.Current());
    EXPECT_TRUE(fs::exists(journal.Current()->path)) << "neither filed nor dropped";
    EXPECT_EQ(journal.Current()->name, job.filename());
    EXPECT_EQ(journal.Current()->parts.order, "F");
}

TEST_F(ScanThreadTest, AScanFolderThatHoldsTheApplicationFolderIsRefused) {
    // A job there named like a state file would be taken, and the files replaced by its writers.
    WriteBytes(dir / "job.bon", base::JoinCrLf(Receipt("Paine", "1.00")));
    // Both the application folder itself and the folder above it are tried, since a scan folder
    // higher up contains it as well.
    for (const fs::path& folder : {dir.Path(), dir.Path().parent_path()}) {
        SCOPED_TRACE(folder.string());
        settings.Get(base::keys::kScanFolder).SetValue(folder.string());
        // Taken anew for each folder, because the message of the first round is still in the view
        // during the second.
        const size_t told = Count("contine folderul aplicatiei");
        StartScan();
        ASSERT_TRUE(WaitUntil([&] { return Count("contine folderul aplicatiei") > told; }, 30s))
            << EventText();
        StopScan();
    }
    EXPECT_TRUE(fs::exists(dir / "job.bon")) << "not taken";
    EXPECT_FALSE(fs::exists(dir / kBonWORK)) << "nothing was made in the application folder";
    EXPECT_EQ(LedgerCount("fiscal"), 0u);
}

TEST_F(ScanThreadTest, ASecondJobOfTheSameNameRenamedOverARunningOneIsANewJob) {
    emu.SetWireTime(true);
    StartScan();
    // Five articles with slow answers keep the first job printing long enough for the second to
    // arrive.
    std::vector<std::string> first;
    for (int i = 0; i < 5; ++i) {
        first.push_back("S,1,______,_,__;Articol " + std::to_string(i) + ";1.00;1;1;1;1;0;0;buc");
    }
    first.push_back("T,1,______,_,__;0;5.00;;;;");
    const std::vector<std::string> second = Receipt("Paine", "2.50");
    emu.SetAnswerDelay(100ms);  // the first is still printing when its caller writes the next
    DropJob("bon.txt", first);
    // One sale carried out means the driver has already taken the first file, so the next rename
    // puts a new file in the scan folder and replaces nothing unread.
    ASSERT_TRUE(WaitUntil([&] { return emu.ExecutedCount(58) >= 1; }, 30s)) << EventText();
    DropJob("bon.txt", second);
    // If the first job were already filed here, the two would not overlap and the test would show
    // nothing.
    ASSERT_EQ(owner.Count(), 0u) << "renamed over the first while it printed";
    emu.SetAnswerDelay(0ms);
    ASSERT_TRUE(WaitUntil([&] { return owner.Count() == 2; }, 60s)) << EventText();

    const auto receipts = emu.Ledger("fiscal");
    ASSERT_EQ(receipts.size(), 2u) << "each printed once";
    EXPECT_EQ(receipts[0].total, "5.00");
    EXPECT_EQ(receipts[1].total, "2.50");
    // Both jobs end under the same names, so the folders hold just the later one. The recorder
    // copied the answer and the job at each filing, which lets each receipt be matched with its
    // own number and its own lines.
    const auto filed = owner.Jobs();
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(filed[i].job.failed);
        EXPECT_NE(filed[i].answer.find("\r\nnFNum=" + std::to_string(receipts[i].number) + "\r\n"),
                  std::string::npos)
            << filed[i].answer;
        EXPECT_EQ(filed[i].bytes, base::JoinCrLf(i == 0 ? first : second)) << "the job that printed";
    }
}

// Eight places for the paper to run out, each with and without the marker, make sixteen jobs.
// Before means the command was not carried out, after means it was, and the driver has to tell
// these apart to print each line once.
TEST_F(ScanThreadTest, PaperOutBeforeOrAfterEachPrintingCommandPrintsEachLineOnce) {
    StartScan();
    const struct {
        const char* name;
        int command;
        bool before;
    } cases[] = {
        {"sale, before", 58, true},    {"sale, after", 58, false},    {"payment, before", 53, true},
        {"payment, after", 53, false}, {"close, before", 56, true},   {"close, after", 56, false},
        {"cash in, before", 70, true}, {"cash in, after", 70, false},
    };
    int n = 0;
    for (const bool handlesErrors : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (handlesErrors ? ", #WeHandleErrors" : ""));
            const bool cash = c.command == 70;
            std::vector<std::string> lines =
                cash ? std::vector<std::string>{"I,1,______,_,__;0;7.00;;;;"}
                     : std::vector<std::string>{"S,1,______,_,__;Paine;1.00;1;1;1;1;0;0;buc",
                                                "S,1,______,_,__;Lapte;2.50;1;1;1;1;0;0;buc",
                                                "T,1,______,_,__;0;3.50;;;;"};
            if (handlesErrors) {
                lines.insert(lines.begin(), "#WeHandleErrors");
            }
            // A running number gives each job its own name, so a file left by an earlier case
            // cannot satisfy a later check.
            const std::string name = "paper" + std::to_string(n++) + ".bon";
            const size_t filedBefore = owner.Count();
            const size_t fiscal = LedgerCount("fiscal");
            const size_t cashIns = LedgerCount("cash_in");
            // Command 48 opens a receipt; the count taken here shows later whether the driver
            // started the receipt over.
            const size_t opened = static_cast<size_t>(emu.ExecutedCount(48));
            // The driver waits for the cashier, or (told at once) keeps the job until its receipt
            // can be cancelled.
            const auto told = [&] { return Count("EndOfPaper") + Count("ramane in lucru"); };
            const size_t toldBefore = told();
            c.before ? emu.SetPaperOutBefore(c.command) : emu.SetPaperOutAfter(c.command);
            DropJob(name, lines);
            // The new roll comes only once the driver has told of the paper or filed the job. Put
            // in sooner, the paper might be back before the driver noticed that it was out.
            ASSERT_TRUE(WaitUntil([&] { return told() > toldBefore || owner.Count() > filedBefore; }, 30s))
                << EventText();
            emu.SetPaperOut(false);  // a new roll
            ASSERT_TRUE(WaitUntil([&] { return owner.Count() > filedBefore; }, 60s)) << EventText();
            EXPECT_FALSE(emu.ReceiptOpen());

            // A caller that handles errors is told of every failure; only what outlives its
            // receipt (the close, the cash) can have gone through.
            const bool printed = !handlesErrors || (!c.before && (c.command == 56 || cash));
            EXPECT_TRUE(fs::exists(scanFolder / (printed ? kBonOK : kBonERR) / name)) << EventText();
            EXPECT_EQ(LedgerCount("cash_in") - cashIns, cash && printed ? 1u : 0u);
            EXPECT_EQ(LedgerCount("fiscal") - fiscal, !cash && printed ? 1u : 0u);
            if (!cash && printed) {
                const auto receipt = emu.Ledger("fiscal").back();
                EXPECT_EQ(receipt.total, "3.50");
                // A line holding " x " is a sale. The job has two, so a sale sent again after the
                // new roll would make three.
                EXPECT_EQ(
                    std::count_if(receipt.lines.begin(), receipt.lines.end(),
                                  [](const std::string& l) { return l.find(" x ") != std::string::npos; }),
                    2)
                    << "each sale once";
            }
            if (!cash) {
                EXPECT_EQ(static_cast<size_t>(emu.ExecutedCount(48)) - opened, 1u) << "one receipt opened";
            }
        }
    }
}

// The register carries out the sale, but each answer to 58 is lost, so asking again never helps.
// The marker decides what follows: a marked job is cancelled and reported at once, a plain one is
// checked against the register and carried on.
TEST_F(ScanThreadTest, EveryAnswerOfASaleLostEndsTheJobOnceAndOpensNoFurtherReceipt) {
    StartScan();
    const struct {
        const char* name;
        bool handlesErrors;
        const char* folder;
        size_t fiscal;
        size_t cancelled;
    } cases[] = {
        // Told at once: the receipt is cancelled, and the caller sends it again if it wants.
        {"#WeHandleErrors", true, kBonERR, 0, 1},
        // The register shows the sale carried out: the receipt goes on and closes.
        {"plain", false, kBonOK, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = Receipt("Paine", "1.00");
        if (c.handlesErrors) {
            lines.insert(lines.begin(), "#WeHandleErrors");
        }
        const std::string name = std::string(c.handlesErrors ? "own" : "plain") + ".bon";
        const size_t fiscal = LedgerCount("fiscal");
        const size_t cancelled = LedgerCount("cancelled");
        const int opened = emu.ExecutedCount(48);
        emu.SetAnswerLostFor(58, "", -1);
        DropJob(name, lines);
        ASSERT_TRUE(WaitForFile(scanFolder / c.folder / name, 60s)) << EventText();
        // Lifted only after the job is filed; an answer that got through earlier would let the
        // driver go on without settling anything.
        emu.SetAnswerLostFor(58, "", 0);
        EXPECT_EQ(LedgerCount("fiscal") - fiscal, c.fiscal);
        EXPECT_EQ(LedgerCount("cancelled") - cancelled, c.cancelled);
        EXPECT_EQ(emu.ExecutedCount(48) - opened, 1) << "no further receipt opened";
        EXPECT_FALSE(emu.ReceiptOpen());
    }
    // Nothing of either job is left to run.
    const int opened = emu.ExecutedCount(48);
    DropJob("next.bon", Receipt("Lapte", "2.00"));
    ASSERT_TRUE(WaitForFile(scanFolder / kBonOK / "next.bon")) << EventText();
    EXPECT_EQ(emu.ExecutedCount(48) - opened, 1);
}

TEST_F(ScanThreadTest, AJobTheRegisterCannotSettleEndsInBonErrAfterFiveRuns) {
    // Lost answers are waited for many times over five runs; the shorter timeout, set before the
    // driver starts, keeps that within the limit of the wait below.
    link->Timings().readTimeoutMs = 100;
    StartScan();
    // A text line leaves nothing to count: with its answer always lost, each run cancels the
    // receipt and starts again, five times in all.
    emu.SetAnswerLostFor(54, "", -1);
    DropJob("text.bon", {"P,1,______,_,__;Multumim", "S,1,______,_,__;Paine;1.00;1;1;1;1;0;0;buc",
                         "T,1,______,_,__;0;1.00;;;;"});
    ASSERT_TRUE(WaitForFile(scanFolder / kBonERR / "text.bon", 120s)) << EventText();
    emu.SetAnswerLostFor(54, "", 0);
    // Five opened and five cancelled receipts belong together: each run cancels what it opened, so
    // none is left open and none is closed as a sale.
    EXPECT_EQ(emu.ExecutedCount(48), 5) << "five runs, no more";
    EXPECT_EQ(LedgerCount("cancelled"), 5u);
    EXPECT_EQ(LedgerCount("fiscal"), 0u);
    EXPECT_FALSE(emu.ReceiptOpen());
    // The filed job itself carries the reason, so its caller can read there why it was given up.
    EXPECT_NE(ReadBytes(scanFolder / kBonERR / "text.bon").find("anulat si trimis din nou de 5 ori"),
              std::string::npos);
}

TEST_F(ScanThreadTest, AJobIsOpenedOnceAndItsRecordDescribesTheLinesThatRun) {
    std::mutex lock;
    std::map<std::string, int> opens;
    FilingOps counting = SystemFilingOps();
    const FilingOps real = SystemFilingOps();
    counting.open = [&, real](const base::Folder& folder, const std::string& name, base::File& file,
                              std::string& error) {
        {
            // The driver opens files on its own thread while the test body runs on another, so
            // both take this lock around the map.
            std::lock_guard guard(lock);
            ++opens[name];
        }
        return real.open(folder, name, file, error);
    };
    StartScan(counting);
    // Its writer keeps a second name for the file and changes it once the driver has it.
    const fs::path staging = dir / "staging.bon";
    WriteBytes(staging,
               base::JoinCrLf({"#old error line", Receipt("Paine", "1.00")[0], Receipt("Paine", "1.00")[1]}));
    // Both names lead to the same file, so a write through writer.bon still reaches it after the
    // driver has moved the job.
    fs::create_hard_link(staging, dir / "writer.bon");
    emu.SetAnswerDelay(50ms);
    fs::rename(staging, scanFolder / "a.bon");
    // A sale carried out proves that the job was already read, so the change that follows comes
    // too late to be a fair part of it.
    ASSERT_TRUE(WaitUntil([&] { return emu.ExecutedCount(58) >= 1; }, 30s)) << EventText();
    WriteBytes(dir / "writer.bon", base::JoinCrLf({"I,1,______,_,__;0;50.00;;;;"}));
    JobJournal journal(dir / kJobJournalFile);
    std::string error;
    ASSERT_TRUE(journal.Load(error)) << error;
    ASSERT_TRUE(journal.Current());
    EXPECT_EQ(journal.Current()->parts.order, "F") << "the record describes the job that runs";
    emu.SetAnswerDelay(0ms);
    ASSERT_TRUE(WaitUntil([&] { return owner.Count() == 1; }, 30s)) << EventText();
    EXPECT_EQ(LedgerCount("fiscal"), 1u);
    EXPECT_EQ(LedgerCount("cash_in"), 0u) << "what the writer changed later never runs";
    std::lock_guard guard(lock);
    // The whole map is compared: a second opening of a.bon would fail, and so would the opening of
    // any other name.
    EXPECT_EQ(opens, (std::map<std::string, int>{{"a.bon", 1}}));
}

// A job the last run had in hand, as that run left it: its record and what reached the register.
class SettlementTest : public ScanThreadFixture {
  public:
    // Public because the case table calls it through a SettlementTest reference, and a test class
    // derived from this one has no protected access through such a reference.
    void Process(const fs::path& job) {
        std::string error;
        ASSERT_TRUE(runner->ProcessCurrentFile(job, error)) << error;
    }
    receipt::JobRunner& Runner() { return *runner; }

  protected:
    void SetUp() override {
        ScanThreadFixture::SetUp();
        StartJobRunner(hooks);
    }

    // The previous run: the job goes on record, then `sent` does what reached the register.
    void PreviousRun(const fs::path& job, const std::function<void(JobJournal&)>& sent) {
        std::string error;
        ASSERT_TRUE(hold->Acquire(error)) << error;
        JobJournal journal(dir / kJobJournalFile);
        ASSERT_TRUE(journal.Load(error)) << error;
        JournalEntry entry;
        entry.path = job;
        entry.name = job.filename().string();
        ASSERT_TRUE(RegularFileIdentity(job, entry.file));
        receipt::JobFile read;
        ASSERT_TRUE(receipt::ReadJob(log, job, read, error)) << error;
        entry.parts = ClassifyJob(*session, JobLinesOf(read));
        ASSERT_TRUE(ReadRegisterCounters(*session, entry.before, error)) << error;
        ASSERT_TRUE(journal.Begin(entry, error)) << error;
        sent(journal);
        // The next StartScan works on the same link, so this run has to let go of it first.
        hold->Release();
    }

    // Dropped and taken by the driver, as the last run took it: in the working place.
    fs::path Job(const std::string& name, const std::vector<std::string>& lines) {
        // Written straight into the folder, since no driver is running yet that could take it
        // half-written.
        WriteBytes(scanFolder / name, base::JoinCrLf(lines));
        JobFolderSet folders;
        JobJournal journal(dir / kJobJournalFile);
        std::string error;
        EXPECT_TRUE(OpenJobFolders(scanFolder, folders, error)) << error;
        EXPECT_TRUE(journal.Load(error)) << error;
        JobClaims claims(log, ops);
        claims.Load(folders, journal);
        EXPECT_TRUE(claims.Claim(folders, name, error)) << error;
        // The job just claimed is the last in the list. With nothing claimed the path is empty,
        // and the identity check in PreviousRun then fails.
        return claims.Jobs().empty() ? fs::path() : claims.Jobs().back().path;
    }

    RecordingHooks hooks;
    FilingOps ops = SystemFilingOps();
};

TEST_F(SettlementTest, AReceiptClosedBeforeTheStopIsFiledWithItsNumbers) {
    const fs::path job = Job("a.bon", Receipt("Paine", "3.00"));
    std::string allreceipt, fiscReceipt;
    PreviousRun(job, [&](JobJournal& journal) {
        Process(job);
        std::string error;
        devicelink::ComandaDatecs* open = link->Commands().CommandWithCommandCode(48, error);
        // The step and the numbers from the opening of the receipt go on record before the closing
        // is sent, so a stop during the closing would still leave them for the next start.
        ASSERT_TRUE(journal.SetStep(JobStep::Closing, open->OutputParameters.ValueOf("Allreceipt"),
                                    open->OutputParameters.ValueOf("FiscReceipt"), error));
        ASSERT_TRUE(runner->CloseReceipt(error)) << error;
        allreceipt = runner->State().lastCommand->OutputParameters.ValueOf("Allreceipt");
        fiscReceipt = runner->State().lastCommand->OutputParameters.ValueOf("FiscReceipt");
    });
    ASSERT_EQ(LedgerCount("fiscal"), 1u);
    // Whatever is received from here on comes from the new driver; no 58 among it means that no
    // sale was sent again.
    emu.ClearReceived();

    StartScan();
    ASSERT_TRUE(WaitForFile(scanFolder / kBonOK / "a.bon")) << EventText();
    EXPECT_EQ(LedgerCount("fiscal"), 1u) << "not printed again";
    EXPECT_TRUE(Frames(58).empty());
    const std::string answer = ReadBytes(scanFolder / kBonANSWER / "a.bon");
    // The head of the answer is compared in full up to the serial number: the two numbers of the
    // closed receipt appear under both their names, just as the caller would have got them without
    // the stop.
    EXPECT_EQ(answer.substr(0, answer.find("DeviceSerial=")),
              "[Answer]\r\nCommandName=close_fiscal_receipt\r\nAllreceipt=" + allreceipt +
                  "\r\nFiscReceipt=" + fiscReceipt + "\r\nSlipNumber=" + allreceipt +
                  "\r\nnFNum=" + fiscReceipt + "\r\n");
    EXPECT_NE(answer.find("nZrep=" + std::to_string(emu.State().zCounter + 1)), std::string::npos) << answer;
    JobJournal journal(dir / kJobJournalFile);
    std::string error;
    EXPECT_TRUE(WaitUntil([&] { return journal.Load(error) && !journal.Current(); }, 10s))
        << "settled " << error;
}

// Each case stops the previous run at another point, then starts the driver and compares the
// folder of the job and the growth of the ledger. The counts cover both runs, so a cash-in
// repeated by the second one would show as 2.
TEST_F(SettlementTest, EachOutcomeAgainstTheRegister) {
    const std::string cashIn = "I,1,______,_,__;0;25.00";
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::function<void(SettlementTest&, const fs::path&, JobJournal&)> sent;
        const char* folder;
        std::map<std::string, size_t> ledger;  // what the ledger gained, both runs together
    } cases[] = {
        {"nothing sent: runs", Receipt("Paine", "1.00"), [](auto&, auto&, auto&) {}, kBonOK, {{"fiscal", 1}}},
        {"receipt left open: cancelled, runs",
         Receipt("Lapte", "2.00"),
         [](SettlementTest& t, const fs::path& job, JobJournal&) { t.Process(job); },
         kBonOK,
         {{"fiscal", 1}, {"cancelled", 1}}},
        {"cash in carried out: filed",
         {cashIn},
         [](SettlementTest& t, const fs::path& job, JobJournal&) { t.Process(job); },
         kBonOK,
         {{"cash_in", 1}}},
        {"failed with its receipt open: cancelled, filed as an error",
         Receipt("Oua", "3.00"),
         [](SettlementTest& t, const fs::path&, JobJournal& journal) {
             devicelink::ComandaDatecs* command = nullptr;
             std::string error;
             ASSERT_TRUE(
                 t.Runner().SendJobLine("S,1,______,_,__;Oua;3.00;1;1;1;1;0;0;buc", command, false, error))
                 << error;
             // The receipt is open as in the second case, but the step says the job had already
             // failed. The start therefore cancels it and files an error, where the second case
             // prints the job again.
             ASSERT_TRUE(journal.SetStep(JobStep::Failed, "", "", error)) << error;
         },
         kBonERR,
         {{"cancelled", 1}}},
        {"cash done, receipt open: partly printed, filed as an error",
         {cashIn, Receipt("Unt", "4.00")[0], Receipt("Unt", "4.00")[1]},
         [](SettlementTest& t, const fs::path& job, JobJournal&) { t.Process(job); },
         kBonERR,
         {{"cash_in", 1}, {"cancelled", 1}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "job" + std::to_string(n++) + ".bon";
        const fs::path job = Job(name, c.lines);
        std::map<std::string, size_t> before;
        for (const auto& [kind, count] : c.ledger) {
            before[kind] = LedgerCount(kind);
        }
        // Kept apart from the listed kinds, so that a case without "fiscal" in its table still
        // fails if a receipt was printed.
        const size_t fiscalBefore = LedgerCount("fiscal");
        PreviousRun(job, [&](JobJournal& journal) { c.sent(*this, job, journal); });

        StartScan();
        ASSERT_TRUE(WaitForFile(scanFolder / c.folder / name)) << EventText();
        // The next case writes its own record and uses the link for its previous run, so no driver
        // may be working then.
        StopScan();
        for (const auto& [kind, count] : c.ledger) {
            EXPECT_EQ(LedgerCount(kind) - before[kind], count) << kind;
        }
        if (!c.ledger.contains("fiscal")) {
            EXPECT_EQ(LedgerCount("fiscal"), fiscalBefore);
        }
        EXPECT_FALSE(emu.ReceiptOpen());
    }
    // Comes from the last case: the cash-in cannot be taken back with the cancelled receipt, so
    // running the job again would book the 25.00 twice.
    EXPECT_GE(Count("a fost printat doar in parte"), 2u) << "a line and a balloon";
    // The names count from zero, so job2 is the cash-in that had gone through. It was not sent
    // again, yet its caller still gets an answer with the code P.
    EXPECT_NE(
        ReadBytes(scanFolder / kBonANSWER / "job2.bon").find("CommandName=receipt_CashIn_CashOut\r\nCode=P"),
        std::string::npos);
}

}  // namespace
}  // namespace tambo::driver
