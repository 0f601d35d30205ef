// The scan folder's subfolders, the answer file of a printed job, the echo file, and where a
// job ends up after it ran; the answer file against the emulated register over a pty.
#include "driver/job_folders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/platform.h"
#include "base/text.h"
#include "devicelink/comanda_datecs.h"
#include "driver/job_claims.h"
#include "receipt/job_runner.h"
#include "receipt/link_hold.h"
#include "register_fixture.h"
#include "temp_dir.h"

namespace tambo::driver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using receipt::testing::RecordingHooks;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

// Checks the folder side of the driver against real directories: making and opening the job
// folders, claiming and filing a job, and the bytes of the answer and echo texts. The filing tests
// build a private scan folder, drop a job into it, claim it into the working place and then file
// it, so a claim comes before each FileJob call. The last group prints jobs on an emulated
// register, and the answer is then built from the command the runner remembers. There a job has to
// run before its answer is written, because the runner's state is the sole link between the two
// steps.
const std::string kS = "S,1,______,_,__;";
// The underscore runs are the places the echo fills in: on the second line of a job this header
// comes back as "T,1,001111,2,Ok;". The echo tests cut the header off by its length, so the text
// has to stay identical to what the job lines carry.
const std::string kT = "T,1,______,_,__;";

// Sale("Paine", "1.00") gives "S,1,______,_,__;Paine;1.00;1;1;1;1;0;0;buc". No line break is
// added, so callers join the lines with CR LF themselves.
std::string Sale(const std::string& name, const std::string& price) {
    return kS + name + ";" + price + ";1;1;1;1;0;0;buc";
}

// A scan folder with its three subfolders, in a private temporary folder.
class ScanFolder {
  public:
    // The outcome is stored instead of asserted because gtest's ASSERT macros cannot be used in a
    // constructor. Tests that depend on the folders check created first and print creationError.
    ScanFolder() : path(dir / "Bonuri") {
        fs::create_directory(path);
        std::string error;
        created = CreateJobFolders(path, error);
        creationError = error;
    }
    // Writes straight into the scan folder, where a job waits before it is claimed. The method can
    // be const because it changes the disk and no member.
    fs::path Job(const std::string& name, const std::string& bytes) const {
        WriteBytes(path / name, bytes);
        return path / name;
    }
    // Opens the folders on the first call and hands back the same set afterwards, so a test can
    // still rearrange the tree before that call. A failed opening is reported as a test failure,
    // but the reference is returned all the same.
    const JobFolderSet& Folders() {
        std::string error;
        if (!folders.scan.IsOpen()) {
            EXPECT_TRUE(OpenJobFolders(path, folders, error)) << error;
        }
        return folders;
    }
    // A job dropped and taken by the driver, as the scan thread takes it.
    receipt::JobFile Claimed(const std::string& name, const std::string& bytes) {
        // The file has to be in the scan folder before Claim is asked for it by name.
        Job(name, bytes);
        std::string error;
        EXPECT_TRUE(claims.Claim(Folders(), name, error)) << error;
        // A claim puts the new job at the end of the list. It is moved out and the emptied entry
        // is popped, so the test holds the job and the claims no longer list it.
        receipt::JobFile job = std::move(claims.Jobs().back());
        claims.Jobs().pop_back();
        return job;
    }

    // The order of these members matters. path is built from dir, log from dir and clock, and
    // claims from log and ops, so each must stand below what it uses. Destruction runs in reverse,
    // which keeps dir alive longest.
    TempDir dir;
    fs::path path;
    bool created = false;
    std::string creationError;
    JobFolderSet folders;
    base::ManualClock clock;
    base::Logger log{dir.Path(), clock};
    FilingOps ops = SystemFilingOps();
    JobClaims claims{log, ops};
};

TEST(JobFolders, CreateJobFoldersMakesTheThreeFoldersOnce) {
    ScanFolder scan;
    ASSERT_TRUE(scan.created) << scan.creationError;
    // The names are spelled out here instead of taken from kBonOK and its siblings, so a changed
    // constant fails this test.
    for (const char* name : {"BonOK", "BonERR", "BonANSWER"}) {
        EXPECT_TRUE(fs::is_directory(scan.path / name)) << name;
    }
    // A marker inside one folder shows that the second call leaves an existing folder and its
    // contents alone instead of making it afresh.
    WriteBytes(scan.path / kBonOK / "kept.bon", "x");
    std::string error;
    EXPECT_TRUE(CreateJobFolders(scan.path, error)) << "existing folders are fine: " << error;
    EXPECT_TRUE(fs::exists(scan.path / kBonOK / "kept.bon"));
}

TEST(JobFolders, CreateJobFoldersNamesTheFolderThatFailed) {
    TempDir dir;
    WriteBytes(dir / "file", "not a folder");
    fs::create_directory(dir / "partial");
    WriteBytes(dir / "partial" / "BonERR", "a file where a folder belongs");
    // Each case makes a different creation step fail. Below a regular file the first folder gives
    // ENOTDIR, below a missing parent ENOENT. In "partial" BonOK succeeds and BonERR meets a file
    // of that name, hence EEXIST on the second step.
    const struct {
        const char* name;
        fs::path scanFolder;
        fs::path failing;
        int err;
    } cases[] = {
        {"scan folder is a file", dir / "file", dir / "file" / "BonOK", ENOTDIR},
        {"scan folder missing", dir / "missing", dir / "missing" / "BonOK", ENOENT},
        {"second folder blocked", dir / "partial", dir / "partial" / "BonERR", EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(CreateJobFolders(c.scanFolder, error));
        // The whole message is compared: the errno value goes through WindowsErrorCode before it
        // is printed, and the path is that of the subfolder that failed, not of the scan folder.
        EXPECT_EQ(error, "Main::CaleSetariStorageLocal | Cod Eroare:" +
                             std::to_string(base::WindowsErrorCode(c.err)) +
                             " | CreateDirectory:" + c.failing.string());
    }
    EXPECT_TRUE(fs::is_directory(dir / "partial" / "BonOK")) << "created before the failing one";
    EXPECT_FALSE(fs::exists(dir / "partial" / "BonANSWER")) << "nothing after the failing one";
}

// A leftover of the same name would otherwise pass for the result of the new run, so it has to go
// from the three result folders, while files of other jobs stay.
TEST(JobFolders, PrepareJobFoldersRemovesOnlyTheSameName) {
    ScanFolder scan;
    for (const char* folder : {kBonOK, kBonERR, kBonANSWER}) {
        WriteBytes(scan.path / folder / "a.bon", "stale");
        WriteBytes(scan.path / folder / "b.bon", "other job");
    }
    PrepareJobFolders(scan.Folders(), "a.bon");
    for (const char* folder : {kBonOK, kBonERR, kBonANSWER}) {
        EXPECT_FALSE(fs::exists(scan.path / folder / "a.bon")) << folder;
        EXPECT_EQ(ReadBytes(scan.path / folder / "b.bon"), "other job") << folder;
    }
    PrepareJobFolders(scan.Folders(), "never-there.bon");  // nothing to delete is fine
}

TEST(JobFolders, AJobFolderThatIsALinkOrAFileIsRefusedAndNamed) {
    // The link cases point at a folder holding a file of the application, so a folder followed
    // through the link would show as a changed or additional file there. The last of them covers
    // the working place as well as the result folders.
    const struct {
        const char* name;
        const char* folder;
        bool link;
    } cases[] = {
        {"BonERR a link to the application folder", kBonERR, true},
        {"BonOK a link", kBonOK, true},
        {"BonANSWER a file", kBonANSWER, false},
        {"the working place a link", kBonWORK, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanFolder scan;
        const fs::path appFolder = scan.dir / "app";
        fs::create_directory(appFolder);
        WriteBytes(appFolder / "http-idempotency-keys.txt", "keys");
        // The constructor has already made real folders, and a link or file cannot be created over
        // an existing name. remove_all also accepts a name that does not exist.
        fs::remove_all(scan.path / c.folder);
        if (c.link) {
            fs::create_directory_symlink(appFolder, scan.path / c.folder);
        } else {
            WriteBytes(scan.path / c.folder, "a file where the folder belongs");
        }
        // A separate set is used here because scan.Folders() expects the opening to succeed.
        JobFolderSet folders;
        std::string error;
        EXPECT_FALSE(OpenJobFolders(scan.path, folders, error));
        EXPECT_NE(error.find((scan.path / c.folder).string()), std::string::npos) << error;
        EXPECT_EQ(ReadBytes(appFolder / "http-idempotency-keys.txt"), "keys");
        // The count of one means that nothing was created through the link: the key file is still
        // the sole entry.
        EXPECT_EQ(std::distance(fs::directory_iterator(appFolder), fs::directory_iterator()), 1);
    }
    // A scan folder reached through a link is how shops share one: that is fine, and the
    // missing folders are made, the working place for the driver's user alone.
    ScanFolder scan;
    fs::create_directory_symlink(scan.path, scan.dir / "shared");
    // fs::remove works here because BonOK is still empty. Opening through the link must then make
    // it again inside the real folder.
    fs::remove(scan.path / kBonOK);
    JobFolderSet folders;
    std::string error;
    ASSERT_TRUE(OpenJobFolders(scan.dir / "shared", folders, error)) << error;
    EXPECT_TRUE(fs::is_directory(scan.path / kBonOK));
    // Masking with perms::all leaves the nine read, write and execute bits, which must equal 0700.
    EXPECT_EQ(fs::status(scan.path / kBonWORK).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(AnswerFile, ReceiptCloseNumbersAreIntegers) {
    // The answer repeats the two values as the register gave them and adds SlipNumber and nFNum,
    // which are the same values read as whole numbers. "0042" becomes 42, while an empty text,
    // "x1", "12.5" and 99999999999, which is beyond the 32-bit range, each become 0.
    devicelink::ComandaDatecs close("close_fiscal_receipt", 56, 0);
    close.OutputParameters.Add("Allreceipt");
    close.OutputParameters.Add("FiscReceipt");
    const struct {
        const char* allreceipt;
        const char* fiscReceipt;
        const char* slipNumber;
        const char* nFNum;
    } cases[] = {
        {"17", "5", "17", "5"},
        {"0042", "7", "42", "7"},
        {"", "x1", "0", "0"},
        {"12.5", "99999999999", "0", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.allreceipt) + "/" + c.fiscReceipt);
        // The indexes follow the order of the Add calls above: 0 is Allreceipt and 1 is
        // FiscReceipt. One command object serves the cases, each overwriting both values.
        close.OutputParameters[0].SetValue(c.allreceipt);
        close.OutputParameters[1].SetValue(c.fiscReceipt);
        const std::string text = AnswerFileText({&close, "DY412345", "13"});
        EXPECT_EQ(text, std::string("[Answer]\r\nCommandName=close_fiscal_receipt\r\n") +
                            "Allreceipt=" + c.allreceipt + "\r\nFiscReceipt=" + c.fiscReceipt +
                            "\r\nSlipNumber=" + c.slipNumber + "\r\nnFNum=" + c.nFNum +
                            "\r\nDeviceSerial=DY412345\r\nnZrep=13\r\n");
    }
}

TEST(AnswerFile, OtherCommandsHaveNoReceiptNumbers) {
    // This command has no output values, so its answer goes from CommandName straight to
    // DeviceSerial. The cash command does have values and still gets no SlipNumber or nFNum, so
    // these depend on the command and not on there being values.
    devicelink::ComandaDatecs text("fiscal_text", 54, 1);
    devicelink::ComandaDatecs cash("receipt_CashIn_CashOut", 70, 0);
    for (const char* name : {"Code", "Cash", "CashIn", "CashOut"}) {
        cash.OutputParameters.Add(name);
        // Count() - 1 is the index of the parameter just added. The order of adding is also the
        // order of the lines in the answer.
        cash.OutputParameters[cash.OutputParameters.Count() - 1].SetValue("1");
    }
    EXPECT_EQ(AnswerFileText({&text, "S1", "0"}),
              "[Answer]\r\nCommandName=fiscal_text\r\nDeviceSerial=S1\r\nnZrep=0\r\n");
    EXPECT_EQ(
        AnswerFileText({&cash, "S1", "4"}),
        "[Answer]\r\nCommandName=receipt_CashIn_CashOut\r\nCode=1\r\nCash=1\r\nCashIn=1\r\nCashOut=1\r\n"
        "DeviceSerial=S1\r\nnZrep=4\r\n");
}

TEST(EchoFile, FillsTheHeaderWithTheLinePositionModuloTen) {
    std::vector<std::string> job;
    // Eleven lines are enough to pass the wrap: the tenth gets position 0 and the eleventh 1
    // again.
    for (int i = 0; i < 11; ++i) {
        job.push_back(kS + "Art" + std::to_string(i) + ";1;1;1;1;1;0;0;buc");
    }
    job.push_back("P,1,______,_,__;a,______,_,__;b");  // every occurrence
    job.push_back("70,0");                             // no header: unchanged
    const std::vector<std::string> echo = base::SplitLines(EchoFileText(base::JoinCrLf(job)));
    // The checks below index up to echo[12], so a wrong number of lines has to end the test here.
    ASSERT_EQ(echo.size(), job.size());
    for (size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(echo[i], "S,1,001111," + std::to_string((i + 1) % 10) + ",Ok;Art" + std::to_string(i) +
                               ";1;1;1;1;1;0;0;buc");
    }
    // This is the twelfth line, and 12 modulo 10 is 2. Both headers in it get that digit, because
    // the position counts lines and not headers.
    EXPECT_EQ(echo[11], "P,1,001111,2,Ok;a,001111,2,Ok;b");
    EXPECT_EQ(echo[12], "70,0");
    // The last line had no line break in the input and gets one in the echo.
    EXPECT_EQ(EchoFileText("a\nb"), "a\r\nb\r\n") << "LF alone is read as a line break";
}

TEST(FileJob, MovesIntoTheFolderOfItsOutcome) {
    // The failed flag alone picks the target folder. The echo needs two things together, a job
    // that printed and the SellText file in the scan folder, so just the third case expects one.
    const struct {
        const char* name;
        bool failed;
        bool sellText;
        const char* target;
        bool echo;
    } cases[] = {
        {"printed", false, false, kBonOK, false},
        {"failed", true, false, kBonERR, false},
        {"printed with SellText.ini", false, true, kBonOK, true},
        {"failed with SellText.ini", true, true, kBonERR, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanFolder scan;
        ASSERT_TRUE(scan.created) << scan.creationError;
        if (c.sellText) {
            // Empty content is enough, since the file's presence is what turns the echo on.
            WriteBytes(scan.path / kSellText, "");
        }
        const std::string bytes = base::JoinCrLf({Sale("Paine", "1.00"), kT + "0;1.00;;;;"});
        WriteBytes(scan.path / c.target / "a.bon", "an earlier job of that name");
        // After the claim the job lies in a folder of its own in the working place, so filing has
        // both the file and that folder to clear away.
        const receipt::JobFile job = scan.Claimed("a.bon", bytes);
        RecordingHooks hooks;

        EXPECT_EQ(FileJob(scan.Folders(), job, c.failed, hooks), FileOutcome::Moved);

        EXPECT_FALSE(fs::exists(job.path));
        EXPECT_FALSE(fs::exists(job.path.parent_path())) << "its folder in the working place goes too";
        EXPECT_EQ(ReadBytes(scan.path / c.target / "a.bon"), bytes) << "replaces the earlier file";
        // The echo takes the job's name with the extension .out and lands in the scan folder
        // itself, not beside the filed job.
        EXPECT_EQ(fs::exists(scan.path / "a.out"), c.echo);
        EXPECT_TRUE(hooks.Logs().empty());
    }
}

TEST(FileJob, EchoFileOfAPrintedJob) {
    ScanFolder scan;
    ASSERT_TRUE(scan.created) << scan.creationError;
    WriteBytes(scan.path / kSellText, "");
    const std::string sale = Sale("Paine", "1.00");
    const std::string payment = kT + "0;1.00;;;;";
    const receipt::JobFile job = scan.Claimed("a.bon", sale + "\r\n" + payment + "\r\n");
    RecordingHooks hooks;

    FileJob(scan.Folders(), job, false, hooks);

    const std::string echo = ReadBytes(scan.path / "a.out");
    const std::vector<std::string> lines = base::SplitLines(echo);
    ASSERT_EQ(lines.size(), 2u) << echo;
    // Cutting off the header by its length leaves the body, which has to come back unchanged
    // behind the filled header.
    EXPECT_EQ(lines[0], "S,1,001111,1,Ok;" + sale.substr(kS.size()));
    EXPECT_EQ(lines[1], "T,1,001111,2,Ok;" + payment.substr(kT.size()));
    // The first line feed must sit directly after the first carriage return. A bare line feed
    // before it would make the left side smaller.
    EXPECT_EQ(echo.find('\n'), echo.find("\r\n") + 1) << "CR LF line breaks";
}

TEST(FileJob, AJobThatCannotBeMovedStaysInTheWorkingPlace) {
    for (const bool failed : {false, true}) {
        SCOPED_TRACE(failed ? "failed" : "printed");
        ScanFolder scan;
        ASSERT_TRUE(scan.created) << scan.creationError;
        const receipt::JobFile job = scan.Claimed("a.bon", "70,0\r\n");
        // Just the move is replaced, and the other operations stay real. The claim above went
        // through the fixture's own operations, so the job reached the working place normally and
        // the refusal strikes in FileJob.
        FilingOps refusing = SystemFilingOps();
        refusing.move = [](const base::Folder&, const std::string&, const base::Folder&, std::string& error) {
            error = "Operation not permitted";
            return false;
        };
        RecordingHooks hooks;

        EXPECT_EQ(FileJob(scan.Folders(), job, failed, hooks, refusing), FileOutcome::Kept);

        EXPECT_EQ(ReadBytes(job.path), "70,0\r\n")
            << "kept, never deleted: the journal keeps it from running";
        const auto logs = hooks.Logs();
        ASSERT_EQ(logs.size(), 1u);
        const char* target = failed ? kBonERR : kBonOK;
        // The message names the full path the job should have reached, then the error text the
        // move handed back, so the folder in it differs between a printed and a failed job.
        EXPECT_EQ(logs[0].text, "Eroare mutare fisier in: " + (scan.path / target / "a.bon").string() +
                                    " | Operation not permitted");
        EXPECT_EQ(logs[0].level, base::EventKind::Error);
    }
}

// A job printed on the emulated register, then its answer file.
class AnswerFileTest : public receipt::testing::RegisterFixture {
  protected:
    // The base set-up runs first because the runner, the session, the emulator and dir are
    // inherited from it. A fatal failure here makes gtest skip the test body.
    void SetUp() override {
        RegisterFixture::SetUp();
        StartJobRunner(hooks);
        std::string error;
        scanFolder = dir / "Bonuri";
        fs::create_directory(scanFolder);
        ASSERT_TRUE(CreateJobFolders(scanFolder, error)) << error;
    }

    // Hands the file to the runner in place, without a claim. The return type must be void for the
    // ASSERT macros to compile.
    void RunJob(const std::string& name, const std::vector<std::string>& lines) {
        WriteBytes(scanFolder / name, base::JoinCrLf(lines));
        std::string error;
        ASSERT_TRUE(runner->ProcessCurrentFile(scanFolder / name, error)) << error;
        // The job lines hold sales and payments but no closing line, so this call is what leaves
        // command 56 as the last one. After a Z job the last command is still 69.
        ASSERT_TRUE(runner->CloseReceipt(error)) << error;
        ASSERT_NE(runner->State().lastCommand, nullptr);
    }

    // Needs a finished RunJob, since the answer is built from the runner's last command. The text
    // is read back from disk, so the comparison covers the saved bytes.
    std::string WriteAnswer(const std::string& name) {
        WriteAnswerForLastCommand(*session, Folders().answer, name, runner->State().lastCommand, Serial());
        return ReadBytes(scanFolder / kBonANSWER / name);
    }

    const JobFolderSet& Folders() {
        std::string error;
        if (!folders.scan.IsOpen()) {
            EXPECT_TRUE(OpenJobFolders(scanFolder, folders, error)) << error;
        }
        return folders;
    }
    // Stays open for the whole test. The save failure test depends on that, as it replaces the
    // answer folder on disk after this set was opened.
    JobFolderSet folders;

    std::string Serial() const { return emu.State().serialNumber; }
    // The emulator's counter holds the last Z report closed, so the period now open has the next
    // number.
    std::string NextZ() const { return std::to_string(emu.State().zCounter + 1); }

    RecordingHooks hooks;
    fs::path scanFolder;
};

TEST_F(AnswerFileTest, ReceiptClose) {
    // The payment equals the total, 3.50 + 5.00 = 8.50, so the receipt is fully paid when it is
    // closed.
    RunJob("a.bon", {Sale("Paine", "3.50"), Sale("Lapte", "5.00"), kT + "0;8.50;;;;"});
    WriteBytes(scanFolder / kBonANSWER / "a.bon", "stale answer");

    const std::string answer = WriteAnswer("a.bon");

    const auto state = emu.State();
    // back() on an empty ledger would be undefined, so an unrecorded receipt ends the test here.
    ASSERT_FALSE(state.ledger.empty());
    const std::string slip = std::to_string(state.documents);
    const std::string fiscal = std::to_string(state.ledger.back().number);
    EXPECT_EQ(answer, "[Answer]\r\nCommandName=close_fiscal_receipt\r\nAllreceipt=" + slip +
                          "\r\nFiscReceipt=" + fiscal + "\r\nSlipNumber=" + slip + "\r\nnFNum=" + fiscal +
                          "\r\nDeviceSerial=" + Serial() + "\r\nnZrep=" + NextZ() + "\r\n");
    // The period number for nZrep is asked of the register with command 64 while the answer is
    // being written.
    EXPECT_NE(Frames(64).size(), 0u);
    EXPECT_EQ(runner->State().lastCommand->Code, 56) << "64 never becomes the job's last command";
    EXPECT_EQ(std::distance(fs::directory_iterator(scanFolder / kBonANSWER), fs::directory_iterator()), 1)
        << "no temporary file left behind";
}

TEST_F(AnswerFileTest, ZReportCarriesTheDayValuesAndNoSlipNumber) {
    // The sale gives the day a cash total, so the report has a value other than zero to carry.
    RunJob("sale.bon", {Sale("Paine", "12.00"), kT + "0;12.00;;;;"});
    RunJob("z.bon", {"Z,1,______,_,__;1;"});
    ASSERT_EQ(runner->State().lastCommand->Code, 69);

    const std::string answer = WriteAnswer("z.bon");

    // Without this check a shorter answer would make size() - 2 wrap around to a huge position.
    ASSERT_GE(answer.size(), 2u);
    EXPECT_EQ(answer.substr(answer.size() - 2), "\r\n");
    // With the CR LF pairs taken out, a line feed still found must have stood alone.
    EXPECT_EQ(base::ReplaceAll(answer, "\r\n", "").find('\n'), std::string::npos) << "no line feed alone";
    const std::vector<std::string> lines = base::SplitLines(answer);
    std::vector<std::string> names;
    std::map<std::string, std::string> values;
    for (const auto& line : lines) {
        // Cuts at the first "=". "[Answer]" has none, so find gives npos, substr returns the whole
        // line as the name, and no value is stored for it.
        const size_t eq = line.find('=');
        names.push_back(line.substr(0, eq));
        if (eq != std::string::npos) {
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    // The vector comparison fixes the order as well as the names, and SlipNumber and nFNum must be
    // absent.
    const std::vector<std::string> expected = {"[Answer]",
                                               "CommandName",
                                               "nRep",
                                               "TotEXEPTAT",
                                               "TaxA",
                                               "TaxB",
                                               "TaxC",
                                               "TaxD",
                                               "Card",
                                               "NOT_USED",
                                               "Numerar",
                                               "Tichete masa",
                                               "Tichete valorice",
                                               "Voucher",
                                               "Credit",
                                               "Plata moderna",
                                               "Alte metode",
                                               "DeviceSerial",
                                               "nZrep"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(values["CommandName"], "reports");
    // Read after the report, so the counter already includes it: nRep is this number and nZrep the
    // one after.
    const int zNumber = emu.State().zCounter;
    EXPECT_EQ(values["nRep"], std::to_string(zNumber));
    EXPECT_EQ(base::Trim(values["Numerar"]).substr(0, 2), "12") << "the day's cash before the report";
    EXPECT_EQ(values["DeviceSerial"], Serial());
    EXPECT_EQ(values["nZrep"], std::to_string(zNumber + 1)) << "the period the report opened";
}

TEST_F(AnswerFileTest, FailedPeriodQueryGivesZero) {
    RunJob("a.bon", {Sale("Paine", "1.00"), kT + "0;1.00;;;;"});
    // Set after the job has run, so the sale prints normally and the error meets the period query
    // alone.
    emu.SetErrorNumber(64, 2);

    const std::vector<std::string> lines = base::SplitLines(WriteAnswer("a.bon"));

    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "nZrep=0");
    EXPECT_EQ(lines[lines.size() - 2], "DeviceSerial=" + Serial());
    EXPECT_EQ(Frames(64).size(), 1u) << "asked once";
}

TEST_F(AnswerFileTest, SaveFailureGoesToTheErrorLog) {
    RunJob("a.bon", {Sale("Paine", "1.00"), kT + "0;1.00;;;;"});
    // The folder has to be opened before the next two lines, because OpenJobFolders refuses a file
    // standing at that name.
    const base::Folder& answers = Folders().answer;
    fs::remove(scanFolder / kBonANSWER);  // gone after it was opened
    WriteBytes(scanFolder / kBonANSWER, "a file where the folder belongs");

    // Called directly because the WriteAnswer helper reads the answer back, and here there is none
    // to read.
    WriteAnswerForLastCommand(*session, answers, "a.bon", runner->State().lastCommand, Serial());

    const std::string log = ReadBytes(dir / "error.log");
    EXPECT_NE(log.find("Error:WriteAnswerForLastCommand: "), std::string::npos) << log;
    EXPECT_EQ(ReadBytes(scanFolder / kBonANSWER), "a file where the folder belongs");
}

}  // namespace
}  // namespace tambo::driver
