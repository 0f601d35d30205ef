// The headless program killed (SIGKILL) in the middle of a job, then started again on the same
// folders: the job is settled against the register and ends up printed exactly once. The
// register is the emulator in this process, so it outlives the program like a real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "headless_fixture.h"
#include "smtp_server.h"

namespace tambo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::WaitForPath;
using testing::WaitUntil;

class KillRestartTest : public testing::HeadlessFixture {
  protected:
    size_t LedgerCount(const std::string& kind) const { return LedgerOf(kind).size(); }

    size_t FramesOf(int command) const {
        const auto frames = emu.Received();
        return static_cast<size_t>(
            std::count_if(frames.begin(), frames.end(), [&](const auto& f) { return f.command == command; }));
    }

    // SIGKILL as soon as the register did what the condition looks for, and the job is not filed
    // yet: the program had no chance to file it.
    template <typename Condition>
    void KillWhen(Condition condition, const fs::path& job) {
        ASSERT_TRUE(WaitUntil(condition, 30s)) << program->Output();
        program->Kill();
        const std::string name = job.filename().string();
        ASSERT_FALSE(fs::exists(scan / "BonOK" / name) || fs::exists(scan / "BonERR" / name))
            << "killed too late to test anything: " << program->Output();
    }
};

TEST_F(KillRestartTest, KilledWhileTheQrPrintsAfterTheCloseTheReceiptIsFiledNotPrintedAgain) {
    StartProgram("PRINTQR=1\r\n");
    // Slow answers stretch the QR printing after the close.
    emu.SetAnswerDelay(20ms);
    const fs::path job = DropJob("q.bon", {S + "Paine;3.50;2;1;1;1;0;0;buc", T + "0;7.00;;;;"});
    KillWhen([&] { return LedgerCount("fiscal") == 1; }, job);
    emu.SetAnswerDelay(0ms);
    emu.ClearReceived();

    StartProgram("PRINTQR=1\r\n");
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "q.bon", 30s)) << program->Output();
    EXPECT_EQ(LedgerCount("fiscal"), 1u);
    EXPECT_EQ(LedgerCount("cancelled"), 0u);
    EXPECT_EQ(FramesOf(58), 0u) << "no line of it went out again";
    const std::string answer = ReadBytes(scan / "BonANSWER" / "q.bon");
    EXPECT_NE(answer.find("CommandName=close_fiscal_receipt\r\nAllreceipt="), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\nnFNum=" + std::to_string(LedgerOf("fiscal").front().number) + "\r\n"),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find("DeviceSerial=" + emu.State().serialNumber), std::string::npos) << answer;
}

TEST_F(KillRestartTest, KilledInTheMiddleOfAReceiptItIsCancelledAndPrintedOnce) {
    StartProgram();
    emu.SetAnswerDelay(30ms);
    const fs::path job = DropJob("long.bon", LongReceipt(6));
    KillWhen([&] { return emu.ReceiptOpen() && emu.ExecutedCount(58) >= 2; }, job);
    emu.SetAnswerDelay(0ms);

    StartProgram();
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "long.bon", 30s)) << program->Output();
    EXPECT_EQ(LedgerCount("cancelled"), 1u) << "the half receipt";
    ASSERT_EQ(LedgerCount("fiscal"), 1u);
    EXPECT_EQ(emu.Ledger().back().total, "6.00");
    EXPECT_FALSE(emu.ReceiptOpen());
}

TEST_F(KillRestartTest, KilledRightAfterACashInItIsFiledNotPaidInTwice) {
    StartProgram();
    // The answer comes late: the cash is in the drawer while the program still waits for it.
    emu.SetAnswerDelay(300ms);
    const fs::path job = DropJob("cash.bon", {"I,1,______,_,__;0;25.00"});
    KillWhen([&] { return LedgerCount("cash_in") == 1; }, job);
    emu.SetAnswerDelay(0ms);

    StartProgram();
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "cash.bon", 30s)) << program->Output();
    EXPECT_EQ(LedgerCount("cash_in"), 1u);
    const std::string answer = ReadBytes(scan / "BonANSWER" / "cash.bon");
    EXPECT_NE(answer.find("CommandName=receipt_CashIn_CashOut\r\nCode=P\r\n"), std::string::npos) << answer;
}

TEST_F(KillRestartTest, KilledBeforeTheFirstLineTheJobRunsOnce) {
    StartProgram();
    // The register is readied (its printing parameters) after the job was taken and before its
    // first line: a job killed there printed nothing, and it is still the driver's.
    emu.SetAnswerDelay(300ms);
    emu.ClearReceived();
    const fs::path job = DropJob("early.bon", {S + "Paine;1.00;1;1;1;1;0;0;buc", T + "0;1.00;;;;"});
    KillWhen([&] { return FramesOf(150) >= 2; }, job);
    EXPECT_FALSE(fs::exists(job)) << "taken from the scan folder";
    emu.SetAnswerDelay(0ms);

    StartProgram();
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "early.bon", 30s)) << program->Output();
    EXPECT_EQ(LedgerCount("fiscal"), 1u);
    EXPECT_EQ(LedgerCount("cancelled"), 0u);
}

// Report mails: the job folder is the only record of what the mail server has. Killed before the
// server accepted a mail, the program sends it at its next start; once "sent" is written it is
// only ever filed.
class MailKillRestartTest : public KillRestartTest {
  protected:
    void SetUp() override {
        KillRestartTest::SetUp();
        mailJob = dir / "Mail" / "OutBox" / "Z_000070";
        fs::create_directories(mailJob / "Attachments");
        testing::WriteBytes(mailJob / "destination.txt", "contabil@firma.ro\r\n");
        testing::WriteBytes(mailJob / "subject.txt", "Magazin Raport Z 70\r\n");
        testing::WriteBytes(mailJob / "body.txt", "Raport Z 70\r\n");
    }

    std::string MailSettings(const testing::SmtpTestServer& server) {
        return "SMTP_USE_OWN_SERVER=1\r\nSMTP_SERVER=" + server.Host() +
               "\r\nSMTP_PORT=" + std::to_string(server.Port()) +
               "\r\nSMTP_USER_NAME=tambo\r\nSMTP_PASSWORD=secret\r\n" +
               "SMTP_SENDER_ADDRESS=rapoarte@tambo.ro\r\n";
    }

    fs::path mailJob;
};

TEST_F(MailKillRestartTest, KilledBeforeTheServerAcceptedTheMailItIsSentAtTheNextStart) {
    testing::SmtpServerOptions options;
    options.hold = true;
    testing::SmtpTestServer server(options);
    ASSERT_TRUE(server.Started());
    StartProgram(MailSettings(server));
    EXPECT_NE(program->Output().find("Mail Thread Created"), std::string::npos) << program->Output();
    ASSERT_TRUE(server.WaitUntilHeld(30s)) << program->Output();
    program->Kill();
    server.Release();
    ASSERT_TRUE(WaitUntil([&] { return server.Dropped() == 1; }, 10s));
    ASSERT_EQ(server.Messages().size(), 0u);
    ASSERT_TRUE(fs::exists(mailJob / "body.txt"));
    ASSERT_FALSE(fs::exists(mailJob / "sent"));

    StartProgram(MailSettings(server));
    ASSERT_TRUE(WaitForPath(dir / "Mail" / "SentBox" / "Z_000070" / "sent", 30s)) << program->Output();
    EXPECT_EQ(server.Messages().size(), 1u);
    ASSERT_TRUE(program->WaitForOutput("(Mail) ALL SENT", 30s)) << program->Output();
    program->Signal(SIGTERM);
    EXPECT_TRUE(program->WaitForOutput("Mail thread finished", 10s)) << program->Output();
}

TEST_F(MailKillRestartTest, KilledAfterSentWasWrittenTheMailIsFiledWithoutSendingAgain) {
    testing::SmtpTestServer server;
    ASSERT_TRUE(server.Started());
    // A file where SentBox should be: the mail goes out, "sent" is written, the move fails.
    testing::WriteBytes(dir / "Mail" / "SentBox", "in the way");
    StartProgram(MailSettings(server));
    ASSERT_TRUE(server.WaitForMessages(1, 30s)) << program->Output();
    ASSERT_TRUE(WaitForPath(mailJob / "sent", 10s));
    program->Kill();
    fs::remove(dir / "Mail" / "SentBox");

    StartProgram(MailSettings(server));
    ASSERT_TRUE(WaitForPath(dir / "Mail" / "SentBox" / "Z_000070" / "sent", 30s)) << program->Output();
    ASSERT_TRUE(program->WaitForOutput("(Mail) ALL SENT", 30s)) << program->Output();
    EXPECT_EQ(server.Messages().size(), 1u) << "filed, not sent again";
}

}  // namespace
}  // namespace tambo
