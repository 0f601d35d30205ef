// The headless program as a process against the emulated register over a pseudo-terminal:
// job files dropped into its scan folder are printed, answered and filed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "base/text.h"
#include "headless_fixture.h"
#include "https_file_server.h"
#include "update/self_update.h"
#include "zip_reader.h"

namespace tambo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::WaitForPath;
using testing::WriteBytes;

// The tests start the program themselves, because some need their own settings text or a register
// prepared beforehand. They mostly use filing as the signal that a job is over: wait for the file
// in BonOK or BonERR, then compare the answer file, the program's output and the register's
// ledger.
class HeadlessTest : public testing::HeadlessFixture {
  protected:
    // Reads the ledger kept by the emulated register, not what the program claims. Cancelled
    // receipts are recorded under another kind, so a count of 1 means one completed fiscal receipt
    // however many attempts were cut short.
    std::vector<emulator::LedgerEntry> Receipts() const { return LedgerOf("fiscal"); }
};

TEST_F(HeadlessTest, ReceiptIsPrintedAnsweredAndFiled) {
    StartProgram();
    // Price 3.50 times quantity 2 makes 7.00, while 10.00 is handed over. The two amounts differ
    // so that the ledger check below can tell the receipt's total from the payment.
    DropJob("a.bon", {S + "Paine;3.50;2;1;1;1;0;0;buc", T + "0;10.00;;;;"});
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "a.bon", 20s)) << program->Output();
    EXPECT_FALSE(fs::exists(scan / "a.bon"));
    // The answer is read without a wait of its own, so the program has to write it before the job
    // file shows up in BonOK.
    const auto answer = base::SplitLines(ReadBytes(scan / "BonANSWER" / "a.bon"));
    // The expected lines in their order. Values that depend on the run are left out and just the
    // key is given; the serial number is known from the register and is compared in full.
    const std::vector<std::string> keys = {
        "[Answer]", "CommandName=close_fiscal_receipt",         "Allreceipt=", "FiscReceipt=", "SlipNumber=",
        "nFNum=",   "DeviceSerial=" + emu.State().serialNumber, "nZrep="};
    // Must stop the test on a mismatch, because the loop below indexes the answer by the position
    // of the key.
    ASSERT_EQ(answer.size(), keys.size()) << ReadBytes(scan / "BonANSWER" / "a.bon");
    for (size_t i = 0; i < keys.size(); ++i) {
        // rfind with position 0 tests for a prefix: it returns 0 when the line starts with the key
        // and something else otherwise.
        EXPECT_EQ(answer[i].rfind(keys[i], 0), 0u) << answer[i];
    }
    const auto receipts = Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].total, "7.00");
    EXPECT_TRUE(program->WaitForOutput("Trimis cu success", 5s));
}

TEST_F(HeadlessTest, FailingReceiptGoesToBonErrWithNoOpenReceiptLeft) {
    StartProgram();
    // The first line is good and opens a receipt; the second, a raw device line with quantity
    // 0.000, is the one that fails. That leaves a half-finished receipt for the program to clean
    // up.
    DropJob("bad.bon", {S + "Paine;2.00;1;1;1;1;0;0;buc", "58,+1*0.000,0@1.00$0", T + "0;2.00;;;;"});
    ASSERT_TRUE(WaitForPath(scan / "BonERR" / "bad.bon", 20s)) << program->Output();
    const std::string filed = ReadBytes(scan / "BonERR" / "bad.bon");
    // The filed copy is the job's text, an empty line, then the number and text of the failing
    // line, then a further line starting with # for the reason. Lines count from 1, so the raw
    // line is number 2.
    EXPECT_NE(filed.find("\r\n\r\n#Linia 2 | 58,+1*0.000,0@1.00$0\r\n#"), std::string::npos) << filed;
    EXPECT_FALSE(fs::exists(scan / "BonANSWER" / "bad.bon"));
    ASSERT_TRUE(program->WaitForOutput("Bonul nu a fost printat", 10s));
    // The receipt the job opened is cancelled right after filing.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The cancel comes after the filing, so a single look at this point could still find the
    // receipt open. The loop polls for up to 10 seconds and leaves the verdict to the check after
    // it.
    while (emu.ReceiptOpen() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(emu.ReceiptOpen());
}

TEST_F(HeadlessTest, ZReportJobAnswersWithTheDayAndLeavesTheMarker) {
    StartProgram();
    DropJob("z.bon", {"Z,1,______,_,__;1;"});
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "z.bon", 20s)) << program->Output();
    const std::string answer = ReadBytes(scan / "BonANSWER" / "z.bon");
    EXPECT_NE(answer.find("CommandName=reports\r\nnRep="), std::string::npos) << answer;
    EXPECT_NE(answer.find("Numerar="), std::string::npos) << answer;
    // A report's answer has its own set of keys. The slip number that a receipt's answer carries
    // must not appear here.
    EXPECT_EQ(answer.find("SlipNumber="), std::string::npos) << answer;
    EXPECT_EQ(answer.find("ZRepNo="), std::string::npos) << answer;
    // The marker is written to the program's own folder, not to the scan folder.
    EXPECT_TRUE(fs::exists(dir / "z_operation"));
}

TEST_F(HeadlessTest, EchoFileWhenSellTextIniExists) {
    StartProgram();
    // An empty file is enough, since its presence is what switches the echo on. It is written
    // after the start but before the job, so the program has to notice it while running.
    WriteBytes(scan / "SellText.ini", "");
    DropJob("e.bon", {S + "Paine;1.00;1;1;1;1;0;0;buc", T + "0;1.00;;;;"});
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "e.bon", 20s)) << program->Output();
    const auto echo = base::SplitLines(ReadBytes(scan / "e.out"));
    ASSERT_EQ(echo.size(), 2u);
    // The echo repeats the job line with its head filled in: the fourth field is the line's number
    // in the job, 1 here and 2 for the payment, and the fifth is its outcome.
    EXPECT_EQ(echo[0], "S,1,001111,1,Ok;Paine;1.00;1;1;1;1;0;0;buc");
    EXPECT_EQ(echo[1], "T,1,001111,2,Ok;0;1.00;;;;");
}

TEST_F(HeadlessTest, QrAfterTheReceiptAndAFailedQrLeavesTheJobPrinted) {
    StartProgram("PRINTQR=1\r\n");
    DropJob("q.bon", {S + "Paine;1.00;1;1;1;1;0;0;buc", T + "0;1.00;;;;"});
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "q.bon", 20s)) << program->Output();
    ASSERT_TRUE(program->WaitForOutput("QR Daisy tiparit | Z=", 10s)) << program->Output();
    // The QR reaches the register as logo rows, so rows being present shows that the image was
    // really sent and not just announced in the output.
    EXPECT_FALSE(emu.State().logoRows.empty());

    // Set after the first job is through, so that one prints its QR normally and the second meets
    // error 4 on command 115.
    emu.SetErrorNumber(115, 4);
    DropJob("q2.bon", {S + "Paine;1.00;1;1;1;1;0;0;buc", T + "0;1.00;;;;"});
    // The fiscal receipt is already closed when the QR fails, so the job still belongs in BonOK.
    // Filing it as an error would suggest that nothing was printed and invite a second receipt.
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "q2.bon", 20s)) << program->Output();
    EXPECT_TRUE(program->WaitForOutput("Bon fiscal inchis, dar QR-ul Daisy nu a putut fi tiparit: ", 10s))
        << program->Output();
    EXPECT_EQ(Receipts().size(), 2u);
}

TEST_F(HeadlessTest, SwitchedOffRegisterKeepsTheJobWaitingThenPrintsIt) {
    StartProgram();
    // Minus one keeps the register silent until SetSilent(0) is called further down.
    emu.SetSilent(-1);
    DropJob("w.bon", {S + "Paine;1.00;1;1;1;1;0;0;buc", T + "0;1.00;;;;"});
    // The last argument is how many times the text must have appeared. Waiting for two shows that
    // the program keeps trying after a failure.
    ASSERT_TRUE(program->WaitForOutput("Eroare comunicare cu imprimanta fiscala", 30s, 2))
        << program->Output();
    // A dead link is not the job's fault, so the file stays in the scan folder under its own name
    // and is not moved to BonERR.
    EXPECT_TRUE(fs::exists(scan / "w.bon"));
    EXPECT_TRUE(Receipts().empty());
    emu.SetSilent(0);
    // The program is not restarted and the job is not dropped again: the waiting file has to be
    // picked up once the register answers.
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "w.bon", 30s)) << program->Output();
    EXPECT_EQ(Receipts().size(), 1u);
}

TEST_F(HeadlessTest, MasksDecideWhichFilesAreJobsAndInWhatOrder) {
    // One mask is written without a dot and the other with it; both forms must be understood. They
    // replace the usual extension, which is why c.bon is left alone.
    StartProgram("EXTENSIIBON=txt;.dat\r\n");
    // One pass takes one job: the first mask wins, then name order.
    WriteBytes(scan / "c.bon", S + "Nu;1.00;1;1;1;1;0;0;buc\r\n");
    const std::vector<std::string> job = {S + "Paine;1.00;1;1;1;1;0;0;buc", T + "0;1.00;;;;"};
    // The register is off while the jobs arrive, so the first pass that can print sees them all.
    const std::string offline = "Eroare comunicare cu imprimanta fiscala";
    // The message may already have been logged before this point, so the wait below asks for two
    // more than this count and not for two in total.
    const size_t before = testing::CountOf(program->Output(), offline);
    emu.SetSilent(-1);
    // The files arrive in the reverse of the expected order. Printing by arrival would give b.dat,
    // z.txt, a.txt, whereas the masks and then the names give a.txt, z.txt, b.dat.
    DropJob("b.dat", job);
    DropJob("z.txt", job);
    DropJob("a.txt", job);
    ASSERT_TRUE(program->WaitForOutput(offline, 30s, before + 2)) << program->Output();
    emu.SetSilent(0);
    // b.dat is expected last, so once it is filed the other two must be filed already and can be
    // checked without waiting.
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "b.dat", 30s)) << program->Output();
    EXPECT_TRUE(fs::exists(scan / "BonOK" / "a.txt"));
    EXPECT_TRUE(fs::exists(scan / "BonOK" / "z.txt"));
    EXPECT_TRUE(fs::exists(scan / "c.bon")) << "not a job under these masks";
    const std::string output = program->Output();
    // The offset of each file's first mention in the output stands for the order of sending. The
    // checks against npos come before the comparisons, as a missing text would otherwise count as
    // a very large offset.
    const size_t a = output.find("Trimitere Fisier: a.txt");
    const size_t z = output.find("Trimitere Fisier: z.txt");
    const size_t b = output.find("Trimitere Fisier: b.dat");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(z, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, z);
    EXPECT_LT(z, b);
}

// A stop ends every wait at once (even for an answer); the job it cut short stays on record and
// the next start settles it, so it is printed exactly once.
TEST_F(HeadlessTest, SigtermEndsAtOnceAndTheNextStartFinishesTheJobInHand) {
    StartProgram();
    // At 100 ms an answer the eight-item receipt takes long enough for the signal to land in the
    // middle of it.
    emu.SetAnswerDelay(100ms);
    DropJob("long.bon", LongReceipt(8));
    ASSERT_TRUE(emu.WaitForFrames(1, 10s));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool selling = false;
    // Waits for a sale line, command 58, to reach the register. Signalling on the first frame
    // could stop the program while it was still preparing, with no receipt in progress to settle.
    while (!selling && std::chrono::steady_clock::now() < deadline) {
        for (const auto& f : emu.Received()) {
            // The flag is combined with its old value so that a later frame with another command
            // does not clear it.
            selling = selling || f.command == 58;
        }
        if (!selling) {
            std::this_thread::sleep_for(5ms);
        }
    }
    ASSERT_TRUE(selling);
    program->Signal(SIGTERM);
    // A stop by signal in the middle of a job still counts as an orderly end, with exit code 0.
    EXPECT_EQ(program->WaitForExit(30s), 0) << program->Output();
    emu.SetAnswerDelay(0ms);
    StartProgram();
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "long.bon", 30s)) << program->Output();
    // The ledger may also hold the interrupted attempt as cancelled. What matters is one completed
    // receipt, with the full 8.00 and not just the items sold before the stop.
    ASSERT_EQ(Receipts().size(), 1u);
    EXPECT_EQ(Receipts()[0].total, "8.00");
    EXPECT_FALSE(emu.ReceiptOpen());
}

TEST_F(HeadlessTest, SecondStartOnTheSameFolderAsksTheFirstAndEnds) {
    StartProgram();
    // The second copy gets a free port of its own, so a clash of ports cannot be what ends it; the
    // shared folder is what it has to detect.
    const auto second = Launch(testing::FreeLoopbackPort());
    EXPECT_EQ(second->WaitForExit(10s), 0);
    EXPECT_NE(second->Output().find("already runs"), std::string::npos) << second->Output();
    EXPECT_TRUE(program->WaitForOutput("Restore requested", 10s)) << program->Output();
}

// `tambo_daisy --export-check` asks the running copy for the automatic export: last month's Z
// report is read through the plug-in beside the program and mailed as an archive.
TEST_F(HeadlessTest, ExportCheckFromTheCommandLineExportsLastMonth) {
    const std::vector<std::string> ask = {TAMBO_DAISY_PATH, "--export-check", "--app-dir",
                                          dir.Path().string()};
    {
        // With no copy running there is nobody to ask, so the command has to fail with exit code
        // 1. This must come before StartProgram, and the block ends this child before the real
        // request.
        testing::ChildProcess alone(ask);
        EXPECT_EQ(alone.WaitForExit(10s), 1);
        EXPECT_NE(alone.AllOutput(5s).find("does not run"), std::string::npos);
    }
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    // tm_mon counts from 0, so its plain value is already last month counted from 1: in March it
    // is 2, February. January gives 0 and becomes 12, with the year lowered by one on the next
    // line.
    const int month = today.tm_mon == 0 ? 12 : today.tm_mon;  // last month, 1-based
    const int year = today.tm_year + 1900 - (today.tm_mon == 0 ? 1 : 0);
    // Puts a single Z report, dated the 15th of last month, into the register before the program
    // starts, so that the export has exactly one report to find.
    emu.ModifyState([&](emulator::RegisterState& state) {
        emulator::ZReport z;
        z.number = 1;
        z.at = {year, month, 15, 20, 0, 0};
        state.zReports = {z};
        state.zCounter = 1;
    });
    StartProgram(
        "NrOfEmailAddresses=1\r\n[EMail0]\r\nAddress=contabil@firma.ro\r\nZActive=0\r\nExportAnaf=1\r\n");

    testing::ChildProcess asking(ask);
    EXPECT_EQ(asking.WaitForExit(10s), 0) << asking.AllOutput(5s);
    char id[8];
    // Four digits of year and two of month, for instance 202502, plus the terminating zero take 7
    // of the 8 bytes.
    std::snprintf(id, sizeof id, "%04d%02d", year, month);
    const fs::path job = dir / "Mail" / "OutBox" / (std::string("XML_") + id);
    // The job folder exists while it is still being filled. It is complete when subject.txt is
    // there and in_work is gone; opening the archive earlier could read a partial file.
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return fs::exists(job / "subject.txt") && !fs::exists(job / "in_work"); }, 60s))
        << program->Output();
    // The archive's name has the month without padding and before the year, unlike the folder:
    // February 2025 gives XML_202502 but Arhiva_XML_2_2025.zip.
    const auto archive = testing::ReadZip(
        job / "Attachments" / ("Arhiva_XML_" + std::to_string(month) + "_" + std::to_string(year) + ".zip"));
    EXPECT_EQ(archive.count("Perioada_raportare.p7b"), 1u);
    // The report's file is named after the register's serial number and the Z number padded to
    // four digits, so report 1 becomes 0001.
    EXPECT_EQ(archive.count(emu.State().serialNumber + "_Z_0001.xml"), 1u);
    EXPECT_TRUE(program->WaitForOutput("Export efectuat cu success", 10s)) << program->Output();
}

// The program names its version, and without windows it only checks for a new one and says so:
// nothing is downloaded and the program file stays as it is.
TEST_F(HeadlessTest, VersionIsAnsweredAndANewOneIsOnlyReported) {
    testing::ChildProcess version({TAMBO_DAISY_PATH, "--version"});
    EXPECT_EQ(version.WaitForExit(10s), 0);
    EXPECT_EQ(version.AllOutput(5s), "tambo_daisy " + update::LocalVersionText() + "\n");

    testing::HttpsFileServer server;
    ASSERT_TRUE(server.Started());
    testing::TestSigningKey key;
    // Adding a digit to the local version text gives one that the program must take for newer,
    // whatever version is being built.
    const std::string online = update::LocalVersionText() + "9";
    server.Put("/services/update/getversion.php", online);
    // A signed program is really on offer, so the absence of a download below is the program's
    // decision and not the result of a missing file.
    server.Publish("/services/update/tambo_daisy", "#!/bin/sh\necho tambo_daisy " + online + "\n", key);
    const std::string before = ReadBytes(TAMBO_DAISY_PATH);
    // The settings point the update check at the local server and give the program the certificate
    // and public key that go with it, so no outside service is involved.
    StartProgram("UPDATE_SERVER=" + server.Host() + "\r\nUPDATE_CA_FILE=" + server.Certificate().string() +
                 "\r\nUPDATE_PUBLIC_KEY=" + key.PublicKeyBase64() + "\r\n");
    EXPECT_TRUE(program->WaitForOutput(
        "Versiune noua disponibila: " + online + " (instalata: " + update::LocalVersionText() +
            "). Tambo Daisy ruleaza fara ferestre: versiunile noi nu se instaleaza "
            "automat",
        30s))
        << program->Output();
    // The version query is expected among the requests; what must not occur is one whose path
    // begins with that of the program file. The loop runs after the message has appeared, when the
    // check has reached its decision.
    for (const std::string& request : server.Requests()) {
        EXPECT_NE(request.rfind("/services/update/tambo_daisy", 0), 0u) << request;
    }
    EXPECT_FALSE(fs::exists(fs::path(TAMBO_DAISY_PATH).parent_path() / "tambo_daisy.new"));
    // Compared inside EXPECT_TRUE so that a difference does not print the whole binary twice.
    EXPECT_TRUE(ReadBytes(TAMBO_DAISY_PATH) == before);
}

TEST_F(HeadlessTest, ReceiptsLeftOpenOnTheRegisterAreDealtWithBeforeTheJob) {
    StartProgram();
    // A left-open fiscal receipt is cancelled with command 130, since nothing says it was paid
    // for; a non-fiscal one is simply closed with command 39. Either has to happen before the job
    // opens its own receipt.
    const struct {
        const char* name;
        emulator::ReceiptKind kind;
        int expected;  // command sent before the job's own receipt
    } cases[] = {{"fiscal: cancelled", emulator::ReceiptKind::Fiscal, 130},
                 {"non-fiscal: closed", emulator::ReceiptKind::NonFiscal, 39}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the open receipt directly in the register's state, so no frame is sent for it and
        // the program has to discover it by asking.
        emu.ModifyState([&](emulator::RegisterState& s) { s.receipt.kind = c.kind; });
        // Drops the frames of the start and of the previous case; otherwise an earlier command 48
        // could be found first and spoil the comparison of positions.
        emu.ClearReceived();
        const std::string name = "open" + std::to_string(n++) + ".bon";
        DropJob(name, {S + "Paine;1.00;1;1;1;1;0;0;buc", T + "0;1.00;;;;"});
        ASSERT_TRUE(WaitForPath(scan / "BonOK" / name, 20s)) << program->Output();
        std::vector<int> codes;
        for (const auto& f : emu.Received()) {
            codes.push_back(f.command);
        }
        const auto dealt = std::find(codes.begin(), codes.end(), c.expected);
        const auto opened = std::find(codes.begin(), codes.end(), 48);
        // Both commands must be present before their positions are compared: with command 48
        // missing, its iterator would be the end and the order check would pass for nothing.
        ASSERT_NE(dealt, codes.end());
        ASSERT_NE(opened, codes.end());
        EXPECT_LT(dealt, opened);
    }
    EXPECT_EQ(Receipts().size(), 2u) << "one receipt per job; the one left open was not closed as printed";
}

TEST_F(HeadlessTest, RefreshVatMakesEveryJobReadTheRatesAgain) {
    StartProgram("PRINTQR=1\r\n");
    // Counts the frames with command 97, the reading of the rates, since the last ClearReceived.
    // The frames are fetched anew at each call.
    const auto countRateReads = [&] {
        size_t reads = 0;
        for (const auto& f : emu.Received()) {
            reads += f.command == 97 ? 1 : 0;
        }
        return reads;
    };
    const std::vector<std::string> job = {S + "Paine;1.00;1;1;1;1;0;0;buc", T + "0;1.00;;;;"};
    DropJob("r1.bon", job);
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "r1.bon", 20s)) << program->Output();
    // The first job may read the rates, so its frames are discarded; the second job then shows
    // whether they are remembered.
    emu.ClearReceived();
    DropJob("r2.bon", job);
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "r2.bon", 20s)) << program->Output();
    EXPECT_EQ(countRateReads(), 0u) << "rates are read once while nothing asks for them again";
    // With the QR on, parameter 17 goes to 04 and then to 01 before the receipt.
    std::vector<std::string> parameters;
    for (const auto& f : emu.Received()) {
        if (f.command == 150) {
            parameters.push_back(f.data);
        }
    }
    // More parameter frames may follow, so just the first three are fixed. This check also guards
    // the indexing below.
    ASSERT_GE(parameters.size(), 3u);
    EXPECT_EQ(parameters[0], "P14,000");
    EXPECT_EQ(parameters[1], "P17,04");
    EXPECT_EQ(parameters[2], "P17,01");

    // Again an empty file whose presence is the request, noticed without a restart.
    WriteBytes(dir / "refresh.vat", "");
    emu.ClearReceived();
    DropJob("r3.bon", job);
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "r3.bon", 20s)) << program->Output();
    DropJob("r4.bon", job);
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "r4.bon", 20s)) << program->Output();
    // Two reads over r3 and r4. A request honoured once would give 1, so the file must keep its
    // effect after the first job.
    EXPECT_EQ(countRateReads(), 2u);
}

TEST_F(HeadlessTest, JsonReceiptIsQueuedPrintedAndReported) {
    StartProgram();
    ASSERT_TRUE(program->WaitForOutput("HTTP server started on 127.0.0.1:" + std::to_string(httpPort), 10s));
    httplib::Client client("127.0.0.1", httpPort);
    client.set_read_timeout(20, 0);

    // While the driver holds the link and has not yet reported the register's status, the answer
    // is "not known yet"; it turns ready as soon as either is known.
    const std::string ready = "\"ready\":true";
    auto health = client.Get("/api/v1/health");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The loop also ends when a request fails, because the empty result must not be dereferenced;
    // the assertion after it reports that case.
    while (health && health->body.find(ready) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        health = client.Get("/api/v1/health");
    }
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body,
              "{\"ok\":true,\"service\":\"tambo-driver\",\"server\":\"running\",\"printer\":{\"ready\":true,"
              "\"status\":\"ready\",\"error\":\"\"}}");

    // The item's name has a letter outside ASCII, so the request also takes UTF-8 text through the
    // conversion to a job file. The sum is 2 times 3.50, paid exactly with 7.00.
    const std::string request =
        R"({"syntax":"fprint","commands":["S,1,______,_,__;Pâine;3.50;2;1;1;1;0;0;buc","T,1,______,_,__;0;7.00;;;;"]})";
    const auto queued = client.Post("/api/v1/print", request, "application/json");
    ASSERT_TRUE(queued);
    ASSERT_EQ(queued->status, 200) << queued->body;
    const std::string prefix = "{\"ok\":true,\"job_id\":\"";
    ASSERT_EQ(queued->body.rfind(prefix, 0), 0u) << queued->body;
    // The id is what stands between the prefix and the next quote: a body starting
    // {"ok":true,"job_id":"abc" yields abc.
    const std::string id =
        queued->body.substr(prefix.size(), queued->body.find('"', prefix.size()) - prefix.size());
    // The queued file is the id with .bon added. An HTTP job thus takes the same path through the
    // scan folder as a dropped one, which is why it is awaited in BonOK below.
    EXPECT_NE(
        queued->body.find("\"status\":\"queued\",\"syntax\":\"fprint\",\"queued_file\":\"" + id + ".bon\""),
        std::string::npos)
        << queued->body;

    ASSERT_TRUE(WaitForPath(scan / "BonOK" / (id + ".bon"), 20s)) << program->Output();
    const auto status = client.Get(("/api/v1/status?job_id=" + id).c_str());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    EXPECT_NE(status->body.find("\"status\":\"printed\",\"result\":{\"type\":\"receipt\",\"CommandName\":"
                                "\"close_fiscal_receipt\""),
              std::string::npos)
        << status->body;
    EXPECT_NE(status->body.find("\"DeviceSerial\":\"" + emu.State().serialNumber + "\""), std::string::npos);

    const auto last = client.Get("/api/v1/last-receipt");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->status, 200);
    EXPECT_EQ(
        last->body.rfind("{\"ok\":true,\"status\":\"printed\",\"job_id\":\"" + id + "\",\"result\":{", 0), 0u)
        << last->body;
    EXPECT_NE(last->body.find("\"has_answer\":true}"), std::string::npos);
    ASSERT_EQ(Receipts().size(), 1u);
    EXPECT_EQ(Receipts()[0].total, "7.00");
}

// The API's answers for odd requests, from the running program.
TEST_F(HeadlessTest, HttpApiEdgeCasesAgainstTheRunningProgram) {
    StartProgram();
    ASSERT_TRUE(program->WaitForOutput("HTTP server started on", 10s));
    httplib::Client client("127.0.0.1", httpPort);
    client.set_read_timeout(20, 0);
    const std::string cors = "Access-Control-Allow-Origin";

    // A browser's preflight request is answered before the path is looked at: even an unknown one
    // gets 200, the access headers and an empty body.
    const auto options = client.Options("/no/such/path");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->status, 200);
    EXPECT_EQ(options->get_header_value(cors), "*");
    EXPECT_EQ(options->get_header_value("Access-Control-Allow-Private-Network"), "true");
    EXPECT_EQ(options->body, "");

    // An empty body in the table means that the text is not compared. The paths ignore letter case
    // but not a trailing slash, and slashes in a job id come back as underscores, so
    // ../../etc/passwd is reported as .._.._etc_passwd. The last row needs a program that has
    // printed no HTTP receipt yet, so the table must run before the jobs further down.
    const struct {
        const char* method;
        const char* path;
        int status;
        std::string body;
    } cases[] = {
        {"GET", "/API/V1/HEALTH", 200, ""},
        {"GET", "/api/v1/health/", 404,
         R"({"ok":false,"error":{"code":"NOT_FOUND","message":"Unknown endpoint"}})"},
        {"GET", "/api/v1/print", 405,
         R"({"ok":false,"error":{"code":"METHOD_NOT_ALLOWED","message":"Use POST for /api/v1/print"}})"},
        {"PUT", "/api/v1/print", 405,
         R"({"ok":false,"error":{"code":"METHOD_NOT_ALLOWED","message":"Unsupported HTTP method"}})"},
        {"DELETE", "/api/v1/status", 405,
         R"({"ok":false,"error":{"code":"METHOD_NOT_ALLOWED","message":"Unsupported HTTP method"}})"},
        {"POST", "/api/v1/status?job_id=x", 405,
         R"({"ok":false,"error":{"code":"METHOD_NOT_ALLOWED","message":"Use GET for /api/v1/status"}})"},
        {"GET", "/api/v1/status?job_id=nope", 404,
         R"({"ok":false,"job_id":"nope","status":"not_found","result":{},"error":{"code":"JOB_NOT_FOUND","message":"Job was not found"}})"},
        {"GET", "/api/v1/status?job_id=../../etc/passwd", 404,
         R"({"ok":false,"job_id":".._.._etc_passwd","status":"not_found","result":{},"error":{"code":"JOB_NOT_FOUND","message":"Job was not found"}})"},
        {"GET", "/api/v1/last-receipt", 404,
         R"({"ok":false,"error":{"code":"LAST_RECEIPT_NOT_FOUND","message":"No completed HTTP receipt job was found"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        const auto res = client.send(request);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->get_header_value(cors), "*");
        if (!c.body.empty()) {
            EXPECT_EQ(res->body, c.body);
        }
    }

    // Bodies that are refused before anything is queued. 1048577 is 1024 times 1024 plus 1; that
    // body is all spaces, yet the answer is 413 and not EMPTY_BODY, so the size is judged first.
    // An array is valid JSON but still not an acceptable request.
    const struct {
        const char* name;
        std::string body;
        int status;
        const char* code;
    } posts[] = {
        {"blank", "   ", 400, "EMPTY_BODY"},
        {"not json", "{", 400, "INVALID_JSON"},
        {"array", "[1]", 400, "INVALID_JSON"},
        {"raw device line", R"({"syntax":"fprint","commands":["69,3"]})", 400, "CONVERSION_ERROR"},
        {"one byte over 1 MiB", std::string(1048577, ' '), 413, "REQUEST_BODY_ERROR"},
    };
    for (const auto& c : posts) {
        SCOPED_TRACE(c.name);
        const auto res = client.Post("/api/v1/print", c.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_NE(res->body.find(std::string("\"code\":\"") + c.code + "\""), std::string::npos) << res->body;
    }

    // A Z report is due: only a report job is queued, with a warning; a receipt is refused.
    emu.SetZOverdue(true);
    const auto zDue = [&] {
        const auto health = client.Get("/api/v1/health");
        return health && health->body.find("raportul Z") != std::string::npos;
    };
    const auto zDeadline = std::chrono::steady_clock::now() + 10s;
    // The program learns of the overdue report from the register with some delay. Posting before
    // the health answer shows it could get the receipt queued instead of refused.
    while (!zDue() && std::chrono::steady_clock::now() < zDeadline) {
        std::this_thread::sleep_for(20ms);
    }
    const auto receipt = client.Post(
        "/api/v1/print", R"({"syntax":"fprint","commands":["S,1,______,_,__;Paine;1;1;1;1;1;0;0;buc"]})",
        "application/json");
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, 409);
    EXPECT_EQ(
        receipt->body,
        R"({"ok":false,"status":"rejected","error":{"code":"PRINTER_NOT_READY","message":"ErrorCode:DailyZNeedsToBePrinted\n#Trebuie listat raportul Z"}})");
    // The syntax name is sent in capitals with a trailing space, so it has to be trimmed and
    // compared without regard to case.
    const auto report = client.Post(
        "/api/v1/print", R"({"syntax":"FPRINT ","commands":["Z,1,______,_,__;1;"]})", "application/json");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, 200) << report->body;
    EXPECT_NE(report->body.find(R"("warning":{"code":"QUEUED_REPORT_WHILE_Z_REQUIRED")"), std::string::npos)
        << report->body;
    const std::string prefix = "{\"ok\":true,\"job_id\":\"";
    const std::string id =
        report->body.substr(prefix.size(), report->body.find('"', prefix.size()) - prefix.size());
    // The register keeps saying so until its day is closed; then the queued report prints.
    emu.SetZOverdue(false);
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / (id + ".bon"), 30s)) << program->Output();
    // The id is also accepted with the job file's extension, in capitals, and the answer repeats
    // it as it was asked for.
    const auto byUpperId = client.Get(("/api/v1/status?job_id=" + id + ".BON").c_str());
    ASSERT_TRUE(byUpperId);
    EXPECT_EQ(byUpperId->status, 200);
    EXPECT_EQ(byUpperId->body.rfind("{\"ok\":true,\"job_id\":\"" + id +
                                        ".BON\",\"status\":\"printed\","
                                        "\"result\":{\"type\":\"report\"",
                                    0),
              0u)
        << byUpperId->body;

    // A receipt that fails on the register reports the reason lines of its job file.
    const auto bad = client.Post(
        "/api/v1/print", R"({"syntax":"fprint","commands":["S,1,______,_,__;Paine;1.00;0;1;1;1;0;0;buc"]})",
        "application/json");
    ASSERT_TRUE(bad);
    // Quantity 0 passes the conversion, so the post succeeds and the job is queued; the failure
    // shows up later, when the register is given the line.
    ASSERT_EQ(bad->status, 200) << bad->body;
    const std::string badId =
        bad->body.substr(prefix.size(), bad->body.find('"', prefix.size()) - prefix.size());
    ASSERT_TRUE(WaitForPath(scan / "BonERR" / (badId + ".bon"), 30s)) << program->Output();
    const auto failed = client.Get(("/api/v1/status?job_id=" + badId).c_str());
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->body.find(
                  R"("status":"failed","result":{},"error":{"code":"PRINT_FAILED","message":"#Linia 1 | )"),
              std::string::npos)
        << failed->body;

    // Two jobs were queued in this test, the report and the failing receipt; refused requests
    // leave no record. A limit of 0 is raised to 1, while 500 and the unreadable abc both leave
    // room for the two.
    for (const auto& [limit, count] : std::vector<std::pair<std::string, std::string>>{
             {"0", "\"count\":1,"}, {"500", "\"count\":2,"}, {"abc", "\"count\":2,"}}) {
        SCOPED_TRACE(limit);
        const auto latest = client.Get(("/api/v1/status?limit=" + limit).c_str());
        ASSERT_TRUE(latest);
        EXPECT_EQ(latest->status, 200);
        EXPECT_NE(latest->body.find(count), std::string::npos) << latest->body;
    }
}

}  // namespace
}  // namespace tambo
