// The job journal on disk, and what an unfinished job is judged to be from its record and the
// register's counters.
#include "driver/job_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/text.h"
#include "driver/job_settlement.h"
#include "temp_dir.h"

namespace tambo::driver {
namespace {

namespace fs = std::filesystem;
using base::Money;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

// Checks how the record of the job in hand survives a restart, and how that record is weighed
// against the register's counters to decide what became of the job. The journal tests write
// through one object and read through a fresh one on the same path, so they see what reached the
// disk. The settlement tests need no register: they take fixed counters from before the job, add
// what the job may have moved, and compare the verdict. The last test turns a settled job into the
// answer that its own run would have left.
Money M(const char* text) {
    return *Money::Parse(text);
}

// Distinct values make a lost or swapped field show when entries are compared. The damaged journal
// test replaces "Step=closing", "DocNo=17" and "Allreceipt=18" in the saved text, so changing
// those values here would leave its replacements without a match and its cases undamaged.
JournalEntry SampleEntry(const fs::path& path) {
    JournalEntry entry;
    entry.path = path;
    entry.file = {2049, 1234567, 88, 1700000000123456789};
    entry.name = path.filename().string();
    entry.runs = 2;
    entry.callerHandlesErrors = true;
    entry.step = JobStep::Closing;
    entry.before = {17, 5, M("123.45"), M("500"), M("10"), M("2.5")};
    entry.parts = {"CF", M("20"), M("0"), 56};
    entry.allreceipt = "18";
    entry.fiscReceipt = "9";
    return entry;
}

TEST(JobJournal, EveryChangeIsThereForTheNextStart) {
    TempDir dir;
    const fs::path file = dir / kJobJournalFile;
    JobJournal journal(file);
    std::string error;
    ASSERT_TRUE(journal.Load(error)) << "a missing journal is an empty one: " << error;
    EXPECT_FALSE(journal.Current());

    // Names may hold line breaks, "%" and "=": they must come back byte for byte.
    const JournalEntry entry = SampleEntry(dir / "odd\r\nname%41=x.bon");
    ASSERT_TRUE(journal.Begin(entry, error)) << error;
    // Builds a new journal from the file on each call, so a change held just in the memory of the
    // first object would be missed by the checks. The returned temporary lives to the end of the
    // full expression, long enough to look into Current().
    const auto reread = [&] {
        JobJournal next(file);
        std::string loadError;
        EXPECT_TRUE(next.Load(loadError)) << loadError;
        return next;
    };
    ASSERT_TRUE(reread().Current());
    EXPECT_EQ(*reread().Current(), entry);

    ASSERT_TRUE(journal.SetStep(JobStep::Failed, "", "", error)) << error;
    EXPECT_EQ(reread().Current()->step, JobStep::Failed);

    const UnfiledJob unfiled{dir / "stuck.bon", {1, 2, 3, 4}, true};
    // One call both ends the job in hand and adds the unfiled one, so the file read back shows no
    // current job and one unfiled job.
    ASSERT_TRUE(journal.FinishUnfiled(unfiled, error)) << error;
    EXPECT_FALSE(reread().Current());
    ASSERT_EQ(reread().Unfiled().size(), 1u);
    EXPECT_EQ(reread().Unfiled()[0], unfiled);
    // A match needs the path and the whole identity. With the last number 5 instead of 4, a file
    // at the same path counts as another one.
    EXPECT_TRUE(reread().IsUnfiled(dir / "stuck.bon", {1, 2, 3, 4}));
    EXPECT_FALSE(reread().IsUnfiled(dir / "stuck.bon", {1, 2, 3, 5})) << "changed: a new job";

    ASSERT_TRUE(journal.Begin(entry, error));
    ASSERT_TRUE(journal.Finish(error)) << error;
    EXPECT_FALSE(reread().Current());
    EXPECT_EQ(reread().Unfiled().size(), 1u) << "finishing a job keeps the unfiled ones";

    const std::string text = ReadBytes(file);
    EXPECT_EQ(base::ReplaceAll(text, "\r\n", "").find('\n'), std::string::npos) << "CR LF lines";
    // The job paths used above were never created on disk, so the journal is the one entry
    // expected in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1)
        << "no temporary file left behind";
}

TEST(JobJournal, ADamagedJournalIsAnErrorNotAnEmptyOne) {
    TempDir dir;
    const fs::path file = dir / kJobJournalFile;
    JobJournal good(file);
    std::string error;
    // Loading comes first even though there is no file yet, and Begin then writes a valid journal
    // that the cases damage in one place each.
    ASSERT_TRUE(good.Load(error));
    ASSERT_TRUE(good.Begin(SampleEntry(dir / "a.bon"), error)) << error;
    const std::string text = ReadBytes(file);
    // A number must be valid to its end ("1x" is refused) and an escape needs two digits ("%4" has
    // one). A field before the first record and a second job in hand are refused too. Reading such
    // a file as empty would lose track of a job that may already have printed.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"not a journal", "hello\r\n"},
        {"unknown step", base::ReplaceAll(text, "Step=closing", "Step=printing")},
        {"bad number", base::ReplaceAll(text, "DocNo=17", "DocNo=1x")},
        {"bad escape", base::ReplaceAll(text, "Allreceipt=18", "Allreceipt=%4")},
        {"line outside a record", "TamboJobJournal 1\r\nPath=a\r\n"},
        {"two jobs in hand", text + "[Job]\r\nPath=b\r\nStep=started\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(file, c.text);
        // A fresh object for each case, so nothing loaded earlier can hide the failure.
        JobJournal journal(file);
        EXPECT_FALSE(journal.Load(error));
        EXPECT_FALSE(journal.Loaded());
        EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    }
}

TEST(JobJournal, IdentityIsTheFileItselfNeverALink) {
    TempDir dir;
    WriteBytes(dir / "a.bon", "70,0\r\n");
    FileIdentity file;
    ASSERT_TRUE(RegularFileIdentity(dir / "a.bon", file));
    // Four characters and the CR LF make six bytes.
    EXPECT_EQ(file.size, 6);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.bon").c_str(), &st), 0);
    EXPECT_EQ(file.inode, st.st_ino);
    // The link leads to a regular file whose identity was just read, so its refusal below comes
    // from the link itself and not from its target.
    fs::create_symlink(dir / "a.bon", dir / "link.bon");
    fs::create_directory(dir / "folder.bon");
    for (const char* name : {"link.bon", "folder.bon", "missing.bon"}) {
        FileIdentity other;
        EXPECT_FALSE(RegularFileIdentity(dir / name, other)) << name;
    }
}

// The register's counters when the job went on record.
const RegisterCounters kBefore{40, 7, M("300"), M("120"), M("50"), M("20")};

// Takes changes, not totals: After(2, 0, "7") is document 42, Z number 7 and payments of 307. The
// cash total is left as it was, which the answer test below relies on.
RegisterCounters After(int docs, int z = 0, const char* payments = "0", const char* in = "0",
                       const char* out = "0") {
    RegisterCounters c = kBefore;
    c.docNo += docs;
    c.zNo += z;
    c.payments += M(payments);
    c.cashIn += M(in);
    c.cashOut += M(out);
    return c;
}

TEST(SettleJob, FromTheRecordAndTheRegister) {
    // The parts text has one letter for each printing part of the job, in order: F a receipt, C a
    // cash movement, Z a Z report, O another report such as X. An empty text is a job that prints
    // nothing, which can simply run again.
    const struct {
        const char* name;
        const char* parts;
        // The step settles what the counters cannot. One more document, payments still 300 and
        // nothing open means a cancelled receipt under Started, so the job runs again, but a
        // closed receipt with a zero total under Closing. Failed gives Failed even with a receipt
        // still open.
        JobStep step;
        // A cash part is judged by its amount. For a job paying in 25, cash in going from 50 to 75
        // means done, and going to 60 gives PartlyPrinted. Once the Z number has moved, as in
        // "cash then Z: Z done", the job counts as printed although the cash out total does not
        // show its 50.
        RegisterCounters now;
        bool fiscalOpen;
        // PartlyPrinted covers jobs that can neither be repeated nor called complete, for instance
        // cash paid in with the following receipt still open: running again would book the cash
        // twice.
        Verdict verdict;
        const char* jobCashIn = "0";
        const char* jobCashOut = "0";
    } cases[] = {
        {"receipt: nothing sent", "F", JobStep::Started, After(0), false, Verdict::RunAgain},
        {"receipt: left open", "F", JobStep::Started, After(1), true, Verdict::RunAgain},
        {"receipt: opened and cancelled", "F", JobStep::Started, After(1), false, Verdict::RunAgain},
        {"receipt: closed by its own line", "F", JobStep::Started, After(1, 0, "7"), false, Verdict::Printed},
        {"receipt: closing and closed", "F", JobStep::Closing, After(2, 0, "7"), false, Verdict::Printed},
        {"receipt: closing, zero total", "F", JobStep::Closing, After(1), false, Verdict::Printed},
        {"receipt: closing, still open", "F", JobStep::Closing, After(1), true, Verdict::RunAgain},
        {"receipt: a Z since, not closing", "F", JobStep::Started, After(2, 1), false,
         Verdict::PartlyPrinted},
        {"failed", "F", JobStep::Failed, After(1), true, Verdict::Failed},
        {"cash in: done", "C", JobStep::Started, After(1, 0, "0", "25"), false, Verdict::Printed, "25"},
        {"cash out: done", "C", JobStep::Started, After(1, 0, "0", "0", "5.5"), false, Verdict::Printed, "0",
         "5.5"},
        {"cash in: not done", "C", JobStep::Started, After(0), false, Verdict::RunAgain, "25"},
        {"cash in: another amount", "C", JobStep::Started, After(1, 0, "0", "10"), false,
         Verdict::PartlyPrinted, "25"},
        {"cash then receipt: cash done, receipt open", "CF", JobStep::Started, After(2, 0, "0", "25"), true,
         Verdict::PartlyPrinted, "25"},
        {"cash then receipt: both done", "CF", JobStep::Closing, After(2, 0, "7", "25"), false,
         Verdict::Printed, "25"},
        {"cash then Z: Z done", "CZ", JobStep::Started, After(2, 1), false, Verdict::Printed, "0", "50"},
        {"cash then Z: cash done only", "CZ", JobStep::Started, After(1, 0, "0", "0", "50"), false,
         Verdict::PartlyPrinted, "0", "50"},
        {"Z: done", "Z", JobStep::Started, After(1, 1), false, Verdict::Printed},
        {"Z: not done", "Z", JobStep::Started, After(0), false, Verdict::RunAgain},
        {"X report: printed", "O", JobStep::Started, After(1), false, Verdict::Printed},
        {"X report: not printed", "O", JobStep::Started, After(0), false, Verdict::RunAgain},
        {"X then Z: X printed only", "OZ", JobStep::Started, After(1), false, Verdict::PartlyPrinted},
        {"X then Z: nothing", "OZ", JobStep::Started, After(0), false, Verdict::RunAgain},
        {"settings only", "", JobStep::Started, After(0), false, Verdict::RunAgain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JournalEntry entry;
        entry.step = c.step;
        entry.before = kBefore;
        entry.parts.order = c.parts;
        entry.parts.cashIn = M(c.jobCashIn);
        entry.parts.cashOut = M(c.jobCashOut);
        // The last flag says that a non-fiscal receipt is open. It stays false here and has its
        // own test below.
        RegisterNow now{c.now, c.fiscalOpen, false};
        EXPECT_EQ(SettleJob(entry, now), c.verdict);
    }
}

TEST(SettleJob, ANonFiscalReceiptLeftOpenIsPrintedAgain) {
    JournalEntry entry;
    entry.before = kBefore;
    entry.parts.order = "O";
    // Both calls see document 41 after 40. An open non-fiscal receipt means the report was cut
    // short, and a closed one means it is complete.
    EXPECT_EQ(SettleJob(entry, {After(1), false, true}), Verdict::RunAgain);
    EXPECT_EQ(SettleJob(entry, {After(1), false, false}), Verdict::Printed);
}

TEST(SettledAnswer, CarriesWhatTheRegisterAndTheRecordTell) {
    devicelink::Catalogue catalogue;
    JournalEntry entry = SampleEntry("a.bon");
    const RegisterNow now{After(2, 0, "7"), false, false};
    const auto close = SettledAnswerCommand(catalogue, entry, now);
    ASSERT_TRUE(close);
    // The receipt numbers 18 and 9 come from the record, not from the counters, which stand at
    // document 42. The lines of this block end in a bare line feed, unlike those of the saved
    // answer file.
    EXPECT_EQ(close->AnswerBlockText(),
              "[Answer]\nCommandName=close_fiscal_receipt\nAllreceipt=18\nFiscReceipt=9");

    // The last number is the command the answer is for: 70 here, 56 before and 69 below. The
    // amounts in the answer are the register's totals of 120, 50 and 20, not the 25 this job paid
    // in.
    entry.parts = {"C", M("25"), M("0"), 70};
    const auto cash = SettledAnswerCommand(catalogue, entry, now);
    ASSERT_TRUE(cash);
    EXPECT_EQ(
        cash->AnswerBlockText(),
        "[Answer]\nCommandName=receipt_CashIn_CashOut\nCode=P\nCash=120.00\nCashIn=50.00\nCashOut=20.00");

    entry.parts = {"Z", M("0"), M("0"), 69};
    // The Z number goes from 7 to 8 and names the period now open, so the report just closed is 8
    // - 1 = 7.
    const auto z = SettledAnswerCommand(catalogue, entry, {After(1, 1), false, false});
    ASSERT_TRUE(z);
    EXPECT_EQ(z->OutputParameters.ValueOf("nRep"), "7") << "the Z just closed";
}

}  // namespace
}  // namespace tambo::driver
