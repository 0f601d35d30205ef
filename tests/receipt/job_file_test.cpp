// Job files as shops' programs leave them: in any of the accepted encodings, failed and moved
// back for another run, and refused when they are no plain file or far too large.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "job_fixture.h"
#include "receipt/job_runner.h"
#include "receipt/job_support.h"
#include "temp_dir.h"

namespace tambo::receipt {
namespace {

namespace fs = std::filesystem;
using base::JobFileEncoding;
using tambo::testing::ReadBytes;
using tambo::testing::WriteBytes;

// The bytes as they would lie on disk: the encoding's byte order mark, then the text converted
// from the code page. The mark has to be there because detection has nothing but the bytes to go
// by, and the tests below compare whole files with this result.
std::string FileBytes(const std::string& ansiText, JobFileEncoding encoding) {
    return std::string(base::JobFileByteOrderMark(encoding)) + base::EncodeJobFileText(ansiText, encoding);
}

// Every line of an appended error block: none may survive as a job line.
void ExpectOnlyCommentLines(const std::string& block) {
    // A line feed at position 0 has no character before it, so the at > 0 test must come first: at
    // - 1 would wrap round and index far outside the string.
    for (size_t at = block.find('\n'); at != std::string::npos; at = block.find('\n', at + 1)) {
        EXPECT_TRUE(at > 0 && block[at - 1] == '\r') << "bare LF in: " << block;
    }
    // An empty line handed back by SplitLines fails here too, since it does not start with '#'.
    // Callers therefore cut off the line breaks that set the block apart from the job before they
    // call this.
    for (const std::string& line : base::SplitLines(block)) {
        EXPECT_TRUE(line.starts_with('#')) << "line \"" << line << "\" would run again";
    }
}

TEST(JobFileEncodingTest, EveryCodePageCharacterSurvivesEachEncoding) {
    std::string all;
    // Starts at 1, so the NUL character is left out and the string has 255 characters. CR and LF
    // are among them, which means line breaks too must come back byte for byte.
    for (int b = 1; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    for (const JobFileEncoding encoding : {JobFileEncoding::kAnsi, JobFileEncoding::kUtf8,
                                           JobFileEncoding::kUtf16Le, JobFileEncoding::kUtf16Be}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        const std::string bytes = FileBytes(all, encoding);
        EXPECT_EQ(base::DetectJobFileEncoding(bytes), encoding);
        // The expected text has no mark at its front, so decoding must recognise the encoding
        // again and strip the mark it finds.
        EXPECT_EQ(base::DecodeJobFileBytes(bytes), all);
    }
    // Known spellings of a Romanian letter (T cedilla, DEh in the code page).
    EXPECT_EQ(base::EncodeJobFileText("\xDE", JobFileEncoding::kUtf16Le), std::string("\x62\x01", 2));
    EXPECT_EQ(base::EncodeJobFileText("\xDE", JobFileEncoding::kUtf16Be), std::string("\x01\x62", 2));
    // The letter is U+0162. UTF-8 splits it into 00101 and 100010, which with their prefixes give
    // C5 and A2; the two UTF-16 forms above hold the same 01 and 62 in opposite order.
    EXPECT_EQ(base::EncodeJobFileText("\xDE", JobFileEncoding::kUtf8), "\xC5\xA2");
}

TEST(ReadJobFileTest, ReadsOnlyRegularFilesUpToTheCap) {
    tambo::testing::TempDir dir;
    WriteBytes(dir / "plain.bon", "X,1,______,_,__;\r\n");
    WriteBytes(dir / "utf16.bon", FileBytes("Z,1,______,_,__;1;\r\n", JobFileEncoding::kUtf16Be));
    // The cap is inclusive: a file of exactly kMaxJobFileBytes is read whole, and one byte more is
    // refused.
    WriteBytes(dir / "at-cap.bon", std::string(base::kMaxJobFileBytes, 'x'));
    WriteBytes(dir / "over-cap.bon", std::string(base::kMaxJobFileBytes + 1, 'x'));
    // The link points to a file that reads without trouble, so its refusal can come only from its
    // being a link, not from what lies behind it.
    fs::create_symlink(dir / "plain.bon", dir / "link.bon");
    fs::create_directory(dir / "folder.bon");
    // Nobody writes to this FIFO. A plain blocking open for reading would wait for a writer, and
    // the test would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir / "fifo.bon").c_str(), 0600), 0);
    {
        // 2 GiB that take no disk: only the size may be looked at, never the content.
        const int fd = ::open((dir / "huge.bon").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // off_t{2} makes the whole product an off_t; in plain int, 2 * 1024 * 1024 * 1024 would
        // overflow, as it is one more than a 32-bit int can hold.
        ASSERT_EQ(::ftruncate(fd, off_t{2} * 1024 * 1024 * 1024), 0);
        ::close(fd);
    }
    // textSize counts decoded characters, not bytes on disk. The line in utf16.bon has 20
    // characters, which take 40 bytes plus a two-byte mark in the file. Refused files are expected
    // to leave an empty text and the encoding kAnsi.
    const struct {
        fs::path path;
        bool ok;
        bool tooLarge;
        std::string errorPart;
        JobFileEncoding encoding;
        size_t textSize;
    } cases[] = {
        {dir / "plain.bon", true, false, "", JobFileEncoding::kAnsi, 18},
        {dir / "utf16.bon", true, false, "", JobFileEncoding::kUtf16Be, 20},
        {dir / "at-cap.bon", true, false, "", JobFileEncoding::kAnsi, base::kMaxJobFileBytes},
        {dir / "over-cap.bon", false, true, "is larger than 1048576 bytes", JobFileEncoding::kAnsi, 0},
        {dir / "huge.bon", false, true, "is larger than 1048576 bytes", JobFileEncoding::kAnsi, 0},
        {dir / "link.bon", false, false, "is a symbolic link", JobFileEncoding::kAnsi, 0},
        {dir / "folder.bon", false, false, "is not a regular file", JobFileEncoding::kAnsi, 0},
        {dir / "fifo.bon", false, false, "is not a regular file", JobFileEncoding::kAnsi, 0},
        {"/dev/null", false, false, "is not a regular file", JobFileEncoding::kAnsi, 0},
        {dir / "missing.bon", false, false, "Cannot open", JobFileEncoding::kAnsi, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // A new object for each case: the refused ones are checked for an empty text and kAnsi,
        // which values left by an earlier successful read would spoil.
        base::JobFileContent content;
        std::string error;
        EXPECT_EQ(base::ReadJobFile(c.path, content, error), c.ok) << error;
        EXPECT_EQ(content.tooLarge, c.tooLarge);
        EXPECT_EQ(content.encoding, c.encoding);
        EXPECT_EQ(content.text.size(), c.textSize);
        if (!c.ok) {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        }
        std::string text;
        // The overload that takes a plain string must come to the same verdict as the one that
        // fills a JobFileContent.
        EXPECT_EQ(base::ReadJobFile(c.path, text, error), c.ok);
    }
}

TEST(RemoveMessagesTest, KeepsTheMarkerOnlyAsTheFirstLineAndTheFileItsEncoding) {
    tambo::testing::TempDir dir;
    const std::string job = "#WeHandleErrors\r\nS,1,______,_,__;\xDEuica;1;1;1;1;1;0;0;buc\r\n";
    // The marker stands twice: as the first line, where it belongs to the job, and in other letter
    // case as the last line, after the error lines and with no line end. Only the second may go.
    const std::string failed = job + "\r\n\r\n#Linia 1 | x\r\n#eroare\r\n#WEHANDLEERRORS";
    for (const JobFileEncoding encoding : {JobFileEncoding::kAnsi, JobFileEncoding::kUtf16Le}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        WriteBytes(dir / "job.bon", FileBytes(failed, encoding));
        std::string error;
        EXPECT_TRUE(RemoveMessagesFromFile(dir / "job.bon", error));
        EXPECT_EQ(error, "");
        // What is left is the job without its closing line break, hence Trim, written back in the
        // encoding it had, mark included.
        EXPECT_EQ(ReadBytes(dir / "job.bon"), FileBytes(base::Trim(job), encoding));
    }
}

using testing::kPaymentHeader;
using testing::SaleLine;

const std::string& S = testing::kSaleHeader;
const std::string& T = kPaymentHeader;

std::string Sale(const std::string& name, const std::string& price) {
    return SaleLine(name, price);
}

using JobFileRunTest = testing::JobFixture;

// WithParamInterface adds the encoding parameter to the existing fixture, so the same emulated
// register serves both the TEST_F and the TEST_P tests.
class FailedJobRetryTest : public JobFileRunTest, public ::testing::WithParamInterface<JobFileEncoding> {};

// A job that failed (its error block appended), was moved back by the shop and runs again must
// run as if it had never failed, whatever its encoding.
TEST_P(FailedJobRetryTest, FailedJobMovedBackPrintsAsIfFresh) {
    const JobFileEncoding encoding = GetParam();
    // T-cedilla and a-breve in the code page: they must come back as they went.
    const std::string name = "\xDEuic\xE3";
    // Three sales of 50.00 make 150.00, and the discount of 1.00 leaves the 149.00 that is paid.
    // The marker on the first line makes the runner return the paper error at once instead of
    // notifying the cashier and trying again.
    const std::string job = base::JoinCrLf({"#WeHandleErrors", Sale(name, "50.00"), Sale("Paine", "50.00"),
                                            Sale("Lapte", "50.00"), "L,1,______,_,__;;;;;;",
                                            "C,1,______,_,__;3;1.00;;;;", T + "0;149.00;;;;"});
    const fs::path path = dir / "bon.bon";
    WriteBytes(path, FileBytes(job, encoding));
    std::string error;
    int article = 0;
    // The articles are programmed while there is still paper, so the failing run starts with all
    // three already known to the register.
    for (const std::string& article_name : {name, std::string("Paine"), std::string("Lapte")}) {
        ASSERT_TRUE(registry.FindOrProgramArticle(*session, article_name, "1", "buc", article, error))
            << error;
    }

    // Out of paper: the status text of the failure carries its own bare line break, and the
    // failing sale line its discount suffix.
    emu.SetPaperOut(true);
    ASSERT_FALSE(runner->ProcessCurrentFile(path, error));
    EXPECT_EQ(
        error.rfind(
            "#Linia 1 | " + Sale(name, "50.00") + "\r\n#{ExtraInfo}-1*150\r\n#ErrorCode:EndOfPaper\r\n#", 0),
        0u)
        << error;
    const std::string bytes = ReadBytes(path);
    // The mark must still be at the front after the append, or the next run would take the file
    // for another encoding.
    ASSERT_TRUE(bytes.starts_with(base::JobFileByteOrderMark(encoding)));
    const std::string text = base::DecodeJobFileBytes(bytes);
    ASSERT_TRUE(text.starts_with(job)) << text;
    const std::string appended = text.substr(job.size());
    EXPECT_EQ(appended, "\r\n\r\n" + error) << "the block is the error, in the file's own encoding";
    // Skips the four characters of the two line breaks before the block, which would count as
    // empty lines.
    ExpectOnlyCommentLines(appended.substr(4));

    emu.SetPaperOut(false);
    // The failed run may have left a receipt open. It has to be cancelled before the retry, or the
    // retry's sales would join it.
    runner->CancelOpenReceipt(error);
    fs::create_directory(dir / "BonERR");
    // Renaming leaves the content alone, so the file comes back with its error block still in it,
    // and the next ProcessCurrentFile has to drop that block by itself.
    fs::rename(path, dir / "BonERR" / "bon.bon");
    fs::rename(dir / "BonERR" / "bon.bon", path);

    ASSERT_TRUE(runner->ProcessCurrentFile(path, error)) << error;
    ASSERT_TRUE(runner->CloseReceipt(error)) << error;
    const auto receipts = Receipts();
    // One receipt of 149.00 shows both that the failed run fiscalised nothing and that the
    // discount was taken once.
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].total, "149.00");
    EXPECT_EQ(ReadBytes(path), FileBytes(base::Trim(job), encoding)) << "the job stays in its encoding";
}

std::string EncodingName(const ::testing::TestParamInfo<JobFileEncoding>& info) {
    static const char* const kNames[] = {"Ansi", "Utf8Bom", "Utf16Le", "Utf16Be"};
    // Indexed by the enum's numeric value, so the names must stay in the enum's order and there
    // must be one for each encoding passed to the suite below. GoogleTest wants these names unique
    // and made of letters, digits and underscores.
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Encodings, FailedJobRetryTest,
                         ::testing::Values(JobFileEncoding::kAnsi, JobFileEncoding::kUtf8,
                                           JobFileEncoding::kUtf16Le, JobFileEncoding::kUtf16Be),
                         EncodingName);

TEST_F(JobFileRunTest, SymbolicLinkIsNeitherRunNorWrittenThrough) {
    // The target is itself a valid job, with 2.00 sold and 2.00 paid. Were the link followed, a
    // sale would reach the register and SentAnySale would show it.
    const std::string victim = base::JoinCrLf({Sale("Paine", "2.00"), T + "0;2.00;;;;"});
    WriteBytes(dir / "elsewhere.txt", victim);
    fs::create_symlink(dir / "elsewhere.txt", dir / "link.bon");
    std::string error;
    EXPECT_FALSE(runner->ProcessCurrentFile(dir / "link.bon", error));
    EXPECT_NE(error.find("Error loading from file"), std::string::npos) << error;
    EXPECT_NE(error.find("is a symbolic link"), std::string::npos) << error;
    EXPECT_EQ(ReadBytes(dir / "elsewhere.txt"), victim);
    EXPECT_FALSE(SentAnySale());
}

// Swaps the job file for a link to another file once the job is loaded, as an attacker could.
class SwappingHooks : public ReceiptHooks {
  public:
    void Log(const std::string& text, base::EventKind) override {
        if (text.starts_with("Trimitere Fisier")) {
            // The old file has to go first, because create_symlink fails when the path already
            // exists. This runs inside the runner's own Log call, so the swap is complete before
            // the job goes on.
            fs::remove(swap);
            fs::create_symlink(target, swap);
        }
        logs.push_back(text);
    }
    fs::path swap;
    fs::path target;
    std::vector<std::string> logs;
};

TEST_F(JobFileRunTest, ErrorIsNeverAppendedThroughASymbolicLink) {
    SwappingHooks swapping;
    // A runner of its own, since the fixture's reports to other hooks. The hooks are declared
    // before it and so outlive it; their two paths must be set before the job starts.
    JobRunner own(*session, *hold, swapping, stop.get_token(), JobTimings{});
    WriteBytes(dir / "victim.txt", "keep");
    // The price abc fails the check of the lines, which gives the runner an error to append after
    // the swap.
    WriteBytes(dir / "bad.bon", Sale("Paine", "abc") + "\r\n");
    swapping.swap = dir / "bad.bon";
    swapping.target = dir / "victim.txt";
    std::string error;
    EXPECT_FALSE(own.ProcessCurrentFile(dir / "bad.bon", error));
    EXPECT_EQ(error, "#Linia 1 | " + Sale("Paine", "abc") + "\r\n#SLine| PretProdus nu este valid (abc)");
    EXPECT_EQ(ReadBytes(dir / "victim.txt"), "keep") << "the error goes to the file that was read, only";
}

TEST_F(JobFileRunTest, OversizedFilesAndLinesFailTheJobBeforeAnythingIsSent) {
    std::string big;
    // Goes on while the size is still at the cap, so the result is at least one byte over it. It
    // consists of whole valid sale lines, which leaves the size as the one reason to refuse it.
    while (big.size() <= base::kMaxJobFileBytes) {
        big += Sale("Paine", "1.00") + "\r\n";
    }
    const std::string longText = "P,1,______,_,__;" + std::string(kMaxJobLineLength, 'x');
    const struct {
        const char* name;
        std::string content;
        std::string error;
    } cases[] = {
        {"file over 1 MiB", big,
         "#Linia 0 | \r\n#Fisierul bonului are peste 1048576 octeti (maxim 1 MiB); nu s-a tiparit nimic"},
        {"line over 4096", base::JoinCrLf({Sale("Paine", "1.00"), longText, T + "0;1.00;;;;"}),
         "#Linia 2 | \r\n#Linia are 4112 caractere (maxim 4096); nu s-a tiparit nimic: P,1,______,_,__;" +
             std::string(44, 'x') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "big.bon";
        WriteBytes(path, c.content);
        std::string error;
        EXPECT_FALSE(runner->ProcessCurrentFile(path, error));
        EXPECT_EQ(error, c.error);
        const std::string bytes = ReadBytes(path);
        EXPECT_TRUE(bytes.ends_with("\r\n\r\n" + c.error)) << "appended in the usual form";
        EXPECT_FALSE(SentAnySale());
        // The job with the long line starts with a good sale. Its article would be programmed with
        // command 107, so no such frame means the lengths were checked before the first line was
        // worked on.
        EXPECT_TRUE(Frames(107).empty()) << "no article was programmed";
    }
    // A line of exactly the longest length runs (its name is cut for the register).
    const std::string tail = ";1.00;1;1;1;1;0;0;buc";
    // With 16 characters of header and 21 of tail, 4059 are left for the name, which makes exactly
    // 4096.
    const std::string longest = S + std::string(kMaxJobLineLength - S.size() - tail.size(), 'N') + tail;
    ASSERT_EQ(longest.size(), kMaxJobLineLength);
    const fs::path path = dir / "fits.bon";
    WriteBytes(path, base::JoinCrLf({longest, T + "0;1.00;;;;"}));
    std::string error;
    ASSERT_TRUE(runner->ProcessCurrentFile(path, error)) << error;
    ASSERT_TRUE(runner->CloseReceipt(error)) << error;
    EXPECT_EQ(Receipts().size(), 1u);
}

}  // namespace
}  // namespace tambo::receipt
