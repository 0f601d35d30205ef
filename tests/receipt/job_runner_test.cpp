// Whole jobs against the emulated register over a pseudo-terminal: the checks before anything
// is printed, the line-by-line sending with the automatic receipt opening, and the recovery
// from time-outs, paper out and an overdue Z report.
#include "receipt/job_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/logging.h"
#include "base/settings.h"
#include "base/text.h"
#include "emulator/emulator.h"
#include "receipt/article_registry.h"
#include "receipt/fprint.h"
#include "register_fixture.h"
#include "temp_dir.h"

namespace tambo::receipt {
namespace {

using namespace std::chrono_literals;
using base::Money;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

// Records what the job tells the user; a test may react to a notification.
class JobHooks : public ReceiptHooks {
  public:
    // Stores the notification and copies the reaction under the lock, then calls the reaction with
    // the lock released. m_lock is not recursive, so a reaction that asked for NotificationCount
    // while it was still held would deadlock. The entry is stored before the reaction runs, so the
    // reaction already finds it counted.
    void Notify(const std::string& text, const std::string& caption, base::NotifyLevel level) override {
        std::function<void()> react;
        {
            std::lock_guard lock(m_lock);
            notifications.push_back({text, caption, static_cast<int>(level)});
            react = onNotify;
        }
        m_changed.notify_all();
        if (react) {
            react();
        }
    }
    void Log(const std::string& text, base::EventKind kind) override {
        std::lock_guard lock(m_lock);
        logs.push_back({text, "", static_cast<int>(kind)});
    }
    std::string ManualClientCode() override { return clientCode; }
    void ClearManualClientCode() override { clientCodeCleared = true; }
    void GenerateZReportForMail(DeviceSession&, const std::string& zNumber) override { mailedZ = zNumber; }

    // The predicate is tested before the first wait, so a notification that came before this call
    // is not missed, and a spurious wake-up does not end the wait. Returns false when the time
    // runs out with fewer than count entries.
    bool WaitForNotifications(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return notifications.size() >= count; });
    }
    size_t NotificationCount() {
        std::lock_guard lock(m_lock);
        return notifications.size();
    }

    struct Entry {
        std::string text;
        std::string caption;
        int level;  // the number the window would get
    };
    // Tests read this list directly, without m_lock. Where the job runs on a thread of its own,
    // they do so after joining it; until then they go through WaitForNotifications.
    std::vector<Entry> notifications;
    std::vector<Entry> logs;
    // Runs on the thread that sends the job, in the middle of the runner's call, so whatever it
    // changes on the register is in place before the runner goes on.
    std::function<void()> onNotify;
    std::string clientCode;
    bool clientCodeCleared = false;
    std::string mailedZ;

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

class JobRunnerTest : public testing::RegisterFixture {
  protected:
    // The received frames are cleared last, so that anything sent while the register and the
    // runner were starting is not counted as part of a job.
    void SetUp() override {
        RegisterFixture::SetUp();
        StartJobRunner(hooks);
        emu.ClearReceived();
    }

    std::filesystem::path WriteJob(const std::string& name, const std::vector<std::string>& lines) {
        const auto path = dir / name;
        WriteBytes(path, base::JoinCrLf(lines));
        return path;
    }

    // Command codes in the order they arrived, without the frames the register took for repeats: a
    // line that needed several transmissions still shows up once.
    std::vector<int> SentCommands() {
        std::vector<int> codes;
        for (const auto& f : emu.Received()) {
            if (!f.repeated) {
                codes.push_back(f.command);
            }
        }
        return codes;
    }

    // The ledger also holds entries such as cash_in and z_report, so only those of kind fiscal
    // count as receipts.
    std::vector<emulator::LedgerEntry> Receipts() {
        std::vector<emulator::LedgerEntry> fiscal;
        for (const auto& e : emu.Ledger()) {
            if (e.kind == "fiscal") {
                fiscal.push_back(e);
            }
        }
        return fiscal;
    }

    JobHooks hooks;
};

const std::string S = "S,1,______,_,__;";
const std::string T = "T,1,______,_,__;";
const std::string I = "I,1,______,_,__;";

std::string Sale(const std::string& name, const std::string& price, const std::string& qty = "1") {
    return S + name + ";" + price + ";" + qty + ";1;1;1;0;0;buc";
}

TEST_F(JobRunnerTest, PrePassChecksAndCorrections) {
    // 20.00 in the drawer is the limit for the two withdrawal cases: 50.00 must be refused and
    // exactly 20.00 allowed.
    emu.ModifyState([](emulator::RegisterState& s) { s.cash = Money::FromUnits(20); });
    // With correction on, a payment up to 0.50 off the products' sum is replaced by a raw payment
    // command for the exact sum: 10.00 + 5.03 against 15.00 becomes 15.03, 9.50 against 10.00 is
    // still corrected and 9.49 is not. A single cash payment may exceed the sum, as the register
    // gives change. The expected strings are split after \x08 because the digits that follow would
    // otherwise be read as part of the escape.
    const struct {
        const char* name;
        std::vector<std::string> lines;
        bool autoCorrect;
        bool ok;
        std::string error;        // when failing
        int failingIndex;         // when failing
        long changedIndex;        // line to look at when succeeding (-1: none)
        std::string changedLine;  // its expected text; empty: the line is gone
    } cases[] = {
        {"corrected by 0.03",
         {Sale("Paine", "10.00"), Sale("Lapte", "5.03"), T + "0;15.00;;;;"},
         true,
         true,
         "",
         0,
         2,
         "53,\t3\x08"
         "15.03"},
        {"not corrected when off",
         {Sale("Paine", "10.00"), Sale("Lapte", "5.03"), T + "0;15.00;;;;"},
         false,
         false,
         "Suma Produselor este: 15.03 dar suma de plata: 15",
         2,
         -1,
         ""},
        {"0.50 is corrected",
         {Sale("Paine", "10.00"), T + "1;9.50;;;;"},
         true,
         true,
         "",
         0,
         1,
         "53,\t1\x08"
         "10.00"},
        {"0.51 is not",
         {Sale("Paine", "10.00"), T + "1;9.49;;;;"},
         true,
         false,
         "Suma Produselor este: 10 dar suma de plata: 9.49",
         1,
         -1,
         ""},
        {"one cash overpayment gives change",
         {Sale("Paine", "15.03"), T + "0;20.00;;;;"},
         false,
         true,
         "",
         0,
         1,
         T + "0;20.00;;;;"},
        {"two cash payments may not overpay",
         {Sale("Paine", "15.03"), T + "0;10.00;;;;", T + "0;10.00;;;;"},
         false,
         false,
         "Suma Produselor este: 15.03 dar suma de plata: 20",
         2,
         -1,
         ""},
        {"a zero payment pays the rest",
         {Sale("Paine", "15.03"), T + "1;10.00;;;;", T + "0;0;;;;"},
         false,
         true,
         "",
         0,
         2,
         T + "0;0;;;;"},
        {"zero payment with a mode pays the products sum",
         {Sale("Paine", "15.03"), T + "1;0;;;;"},
         false,
         true,
         "",
         0,
         1,
         "53,\t1\x08"
         "15.03"},
        {"pay-the-rest after an exact payment is dropped",
         {Sale("Paine", "10.00"), T + "0;10.00;;;;", T + "0;0;;;;"},
         false,
         true,
         "",
         0,
         2,
         ""},
        {"withdrawal above the drawer",
         {I + "1;50.00;;;;"},
         false,
         false,
         "Numerar insuficient in casa ( 20.00lei ) dar solicitati ( 50.00lei )",
         0,
         -1,
         ""},
        {"withdrawal within the drawer", {I + "1;20.00;;;;"}, false, true, "", 0, 0, I + "1;20.00;;;;"},
        {"cash after a sale",
         {Sale("Paine", "1.00"), I + "0;5.00;;;;"},
         false,
         false,
         "Comanda :receipt_CashIn_CashOut nu este permisa pe un bon deschis",
         1,
         -1,
         ""},
        {"bad line",
         {Sale("Paine", "abc")},
         false,
         false,
         "SLine| PretProdus nu este valid (abc)",
         0,
         -1,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // PrepareJobLines edits the lines in place, so it works on a copy of the constant table.
        std::vector<std::string> lines = c.lines;
        std::string failingLine, error;
        int failingIndex = -1;
        const bool ok = runner->PrepareJobLines(lines, c.autoCorrect, failingLine, failingIndex, error);
        ASSERT_EQ(ok, c.ok) << error;
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
            // This index counts from 0, while the line numbers written into a job's file count
            // from 1.
            EXPECT_EQ(failingIndex, c.failingIndex);
            continue;
        }
        if (c.changedIndex >= 0) {
            if (c.changedLine.empty()) {
                // A dropped line was the last one, so the list must now end where it stood: three
                // lines with changedIndex 2 leave a size of 2.
                EXPECT_EQ(lines.size(), static_cast<size_t>(c.changedIndex));
            } else {
                ASSERT_GT(lines.size(), static_cast<size_t>(c.changedIndex));
                EXPECT_EQ(lines[static_cast<size_t>(c.changedIndex)], c.changedLine);
            }
        }
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "convertit.txt"));
    EXPECT_FALSE(emu.ReceiptOpen()) << "checking prints nothing";
}

TEST_F(JobRunnerTest, AbsoluteDiscountThatIsAPercentageIsSentAsOne) {
    // 1.00 off 3.00 is 33.33 percent, and 33.33 percent of 3.00 is 0.9999, which rounds back to
    // 1.00. As nothing is lost, the discount can go out as a percentage. The payment of 2.00 is
    // the sum after the discount.
    std::vector<std::string> lines = {Sale("Paine", "3.00"),
                                      "L,1,______,_,__;;;;;;|C,1,______,_,__;3;1.00;;;;", T + "0;2.00;;;;"};
    std::string failingLine, error;
    int failingIndex = -1;
    ASSERT_TRUE(runner->PrepareJobLines(lines, false, failingLine, failingIndex, error)) << error;
    // Both halves of the joined line are rewritten: the subtotal becomes a T line with mode 4, and
    // the discount changes from type 3 with an amount to type 1 with a negative percentage.
    EXPECT_EQ(lines[1], "T,1,______,_,__;4;;;;;|C,1,______,_,__;1;-33.33;;;;");
}

TEST_F(JobRunnerTest, AbsoluteDiscountThatNoPercentageExpressesIsSpreadExactly) {
    // 1.00 off 150.00 lies between two percentages: 0.66 gives 0.99 and 0.67 gives 1.005. Neither
    // is 1.00, so the amount has to be divided among the three sales.
    std::vector<std::string> lines = {Sale("Paine", "50.00"), Sale("Lapte", "50.00"), Sale("Oua", "50.00"),
                                      "L,1,______,_,__;;;;;;|C,1,______,_,__;3;1.00;;;;", T + "0;149.00;;;;"};
    std::string failingLine, error;
    int failingIndex = -1;
    ASSERT_TRUE(runner->PrepareJobLines(lines, false, failingLine, failingIndex, error)) << error;
    ASSERT_EQ(lines.size(), 4u) << "the subtotal line is gone";
    Money shares;
    for (const auto& line : lines) {
        Money value, share;
        // Each prepared line is built into a command just to read back the share it carries. The
        // shares are negative, and together they must make exactly -1.00, with no cent lost to
        // rounding.
        ASSERT_NE(CommandBuilder(*session, line, value, share, error), nullptr) << error;
        shares += share;
    }
    EXPECT_EQ(shares, Money::FromUnits(-1))
        << "the shares add up to the discount, the residue on the last sale";
    // Index 2 is the last of the three sales. The share travels with the sale line as a suffix
    // after {ExtraInfo}.
    EXPECT_NE(lines[2].find("{ExtraInfo}"), std::string::npos);
}

TEST_F(JobRunnerTest, WholeReceiptIsSentLineByLineWithTheOpeningFirst) {
    const auto job =
        WriteJob("bon1.bon", {Sale("paine", "3.50", "2"), Sale("Lapte", "5.00"), T + "0;12.00;;;;"});
    std::string error;
    ASSERT_TRUE(runner->ProcessCurrentFile(job, error)) << error;
    // Closing is a step of its own: ProcessCurrentFile sends the job's lines up to the payment,
    // and the closing command 56 comes from this call.
    ASSERT_TRUE(runner->CloseReceipt(error)) << error;

    const std::vector<int> sent = SentCommands();
    // The job has no line that opens a receipt, so the 48 is put in by the runner before the first
    // sale. The two sales follow as 58, the payment as 53. The amounts agree: 2 x 3.50 + 5.00 =
    // 12.00.
    const std::vector<int> expected = {107, 107, 48, 58, 58, 53, 56};  // two new articles, then the receipt
    EXPECT_EQ(sent, expected);
    const auto receipts = Receipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].total, "12.00");
    EXPECT_FALSE(emu.ReceiptOpen());
    ASSERT_NE(runner->State().lastCommand, nullptr);
    EXPECT_EQ(runner->State().lastCommand->Code, 56);
    EXPECT_EQ(hooks.logs.front().text, "Trimitere Fisier: bon1.bon");
}

TEST_F(JobRunnerTest, ManualClientCodeOpensTheReceiptThenSendsTheCode) {
    hooks.clientCode = "RO18547290";
    const auto job = WriteJob("cif.bon", {Sale("Paine", "1.00"), T + "0;1.00;;;;"});
    std::string error;
    ASSERT_TRUE(runner->ProcessCurrentFile(job, error)) << error;
    ASSERT_TRUE(runner->CloseReceipt(error)) << error;
    const auto frames = emu.Received();
    std::vector<int> codes;
    for (const auto& f : frames) {
        // Programming the new article sends a 107 that has no bearing on the order being checked,
        // so it is left out here.
        if (f.command != 107) {
            codes.push_back(f.command);
        }
    }
    const std::vector<int> expected = {48, 57, 58, 53, 56};
    EXPECT_EQ(codes, expected);
    // The index refers to the unfiltered frames: 107 for the article is 0, the opening 48 is 1 and
    // the client code 57 is 2.
    EXPECT_EQ(frames[2].data, "RO18547290");
    // The code has to be cleared once it is used, or the next receipt would carry it as well.
    EXPECT_TRUE(hooks.clientCodeCleared);
}

TEST_F(JobRunnerTest, TimeoutIsRetriedAndTheLineSucceedsOnce) {
    int article = 0;
    std::string error;
    ASSERT_TRUE(registry.FindOrProgramArticle(*session, "PAINE", "1", "buc", article, error)) << error;
    emu.ClearReceived();
    emu.SetSilent(3);  // the whole first exchange, with its repeats
    devicelink::ComandaDatecs* command = nullptr;
    ASSERT_TRUE(runner->SendJobLine(Sale("Paine", "2.00"), command, false, error)) << error;
    // One notification for the one exchange that used up its repeats. The next attempt gets its
    // answer, and the single sale in the register's state shows that trying again did not sell
    // twice.
    ASSERT_EQ(hooks.notifications.size(), 1u);
    EXPECT_EQ(hooks.notifications[0].text,
              "Eroare comunicare cu imprimanta fiscala, verificati daca este in modul CONEXIUNE PC");
    EXPECT_EQ(hooks.notifications[0].caption, "Printare Oprita");
    EXPECT_EQ(emu.State().receipt.sales, 1);
    EXPECT_EQ(command->Code, 58);
}

TEST_F(JobRunnerTest, PaperOutIsRetriedUntilPaperIsBack) {
    emu.SetPaperOut(true);
    std::atomic<int> seen{0};
    hooks.onNotify = [&] {
        // Paper is still out after the first two notifications, so the line has to be tried again
        // more than once before it can succeed. Changing the state from here works because the
        // runner is in the middle of its Notify call on this same thread.
        if (++seen == 3) {
            emu.SetPaperOut(false);  // the cashier changes the roll
        }
    };
    devicelink::ComandaDatecs* command = nullptr;
    std::string error;
    ASSERT_TRUE(runner->SendJobLine(Sale("Paine", "2.00"), command, false, error)) << error;
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(hooks.notifications[0].text.rfind("ErrorCode:EndOfPaper\n#", 0), 0u)
        << hooks.notifications[0].text;
    EXPECT_EQ(emu.State().receipt.sales, 1) << "sent again once paper was back, and only once";
}

TEST_F(JobRunnerTest, OverdueZReportWaitsWithTheLockReleased) {
    emu.SetZOverdue(true);
    devicelink::ComandaDatecs* command = nullptr;
    std::string error;
    bool ok = false;
    bool heldAfterwards = false;
    // The job runs on a thread of its own, which holds the link the way the scan thread does.
    hold->Release();
    // Two threads are needed: the lock belongs to the thread that took it, so the job has to take,
    // release and retake the link on one while the test tries for the lock on the other.
    std::thread job([&] {
        std::string holdError;
        if (!hold->Acquire(holdError)) {
            error = holdError;
            return;
        }
        ok = runner->SendJobLine(Sale("Paine", "2.00"), command, false, error);
        // Read before the Release below, after which it could no longer tell whether the runner
        // had taken the link back.
        heldAfterwards = hold->Held();
        hold->Release();
    });

    // Until this notification the job may not have reached its wait, perhaps not even taken the
    // link, and getting the lock then would prove nothing.
    ASSERT_TRUE(hooks.WaitForNotifications(1, 10s));
    // The runner lets go of the link while it waits: another user gets the lock.
    bool gotLock = false;
    // The notification may come a moment before the link is let go, so the lock is tried
    // repeatedly. The deadline turns a runner that keeps hold of it into a failure instead of an
    // endless loop.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!gotLock && std::chrono::steady_clock::now() < deadline) {
        gotLock = link->Lock().try_lock();
        if (!gotLock) {
            std::this_thread::yield();
        }
    }
    ASSERT_TRUE(gotLock);
    // Cleared while the test still holds the lock, so that when the runner gets the link back the
    // register is already ready for the sale.
    emu.SetZOverdue(false);
    link->Lock().unlock();
    // The thread writes ok, error and heldAfterwards without a lock, so they may be read only
    // after the join.
    job.join();

    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(hooks.notifications[0].text, "ErrorCode:DailyZNeedsToBePrinted\n#Trebuie listat raportul Z");
    EXPECT_EQ(emu.State().receipt.sales, 1);
    EXPECT_TRUE(heldAfterwards) << "the link is taken back after the wait";
}

TEST_F(JobRunnerTest, StopEndsTheWaitForAZReport) {
    emu.SetZOverdue(true);
    // The Z report stays overdue for the whole test, so the stop request is the one thing that can
    // end the wait. It comes with the first notification, and no second may follow.
    hooks.onNotify = [&] { stop.request_stop(); };
    devicelink::ComandaDatecs* command = nullptr;
    std::string error;
    EXPECT_FALSE(runner->SendJobLine(Sale("Paine", "2.00"), command, false, error));
    EXPECT_EQ(hooks.NotificationCount(), 1u);
}

TEST_F(JobRunnerTest, CallerHandlesErrorsMeansNoRetriesAndNoNotifications) {
    emu.SetPaperOut(true);
    // Written in lower case here and in mixed case elsewhere: the marker is recognised whatever
    // its letter case.
    const auto job = WriteJob("own.bon", {"#wehandleerrors", Sale("Paine", "2.00"), T + "0;2.00;;;;"});
    std::string error;
    EXPECT_FALSE(runner->ProcessCurrentFile(job, error));
    EXPECT_TRUE(runner->State().callerHandlesErrors);
    EXPECT_TRUE(hooks.notifications.empty());
    EXPECT_NE(error.find("ErrorCode:EndOfPaper"), std::string::npos) << error;
    EXPECT_EQ(error.rfind("#Linia 1 | ", 0), 0u) << error;
}

TEST_F(JobRunnerTest, FailingJobIsAnsweredInItsFileAndLeavesNoOpenReceipt) {
    // The second line is a raw register command, which the register refuses. The sale before it
    // has gone through by then, so the failure falls in the middle of an open receipt.
    const auto job = WriteJob("bad.bon", {Sale("Paine", "2.00"), "58,+1*0.000,0@1.00$0", T + "0;2.00;;;;"});
    std::string error;
    EXPECT_FALSE(runner->ProcessCurrentFile(job, error));
    EXPECT_EQ(error.rfind("#Linia 2 | 58,+1*0.000,0@1.00$0\r\n#ErrorCode:GeneralError", 0), 0u) << error;
    // ProcessCurrentFile returns with the receipt still open. Cancelling it is up to the caller,
    // which must do so before the next job.
    EXPECT_TRUE(emu.ReceiptOpen());
    runner->CancelOpenReceipt(error);
    EXPECT_FALSE(emu.ReceiptOpen());

    const std::string file = ReadBytes(job);
    EXPECT_NE(file.find("\r\n\r\n#Linia 2 | "), std::string::npos) << file;
    // A retry of the same file starts without the old error lines.
    ASSERT_TRUE(RemoveMessagesFromFile(job, error));
    EXPECT_EQ(ReadBytes(job).find("#Linia"), std::string::npos);
}

TEST_F(JobRunnerTest, ZReportSendsTheDayFirstAndLeavesItsMarker) {
    const auto job = WriteJob("z.bon", {"Z,1,______,_,__;1;"});
    std::string error;
    ASSERT_TRUE(runner->ProcessCurrentFile(job, error)) << error;
    // The job holds one line but sends two commands: 110 asks for the day's values, then 69 prints
    // the report. In that order the values can be added to the answer of the report, which is the
    // command left in lastCommand.
    const std::vector<int> expected = {110, 69};
    EXPECT_EQ(SentCommands(), expected);
    devicelink::ComandaDatecs* z = runner->State().lastCommand;
    ASSERT_NE(z, nullptr);
    ASSERT_EQ(z->Code, 69);
    const std::string block = z->AnswerBlockText();
    EXPECT_NE(block.find("nRep="), std::string::npos);
    EXPECT_NE(block.find("Numerar="), std::string::npos) << "the day's values follow the report";
    const std::string number = z->OutputParameters.ValueOf("nRep");
    // The marker file holds the bare report number and nothing else, the same number that is
    // handed on for the mail.
    EXPECT_EQ(ReadBytes(dir / "z_operation"), number);
    EXPECT_EQ(hooks.mailedZ, number);
}

// Commands the register carried out are never sent again, whatever the answer's status says
// afterwards; the ledger counts what was really printed.
TEST_F(JobRunnerTest, AcceptedCommandIsNeverSentAgain) {
    // Should the runner ever wait for the paper instead, the test ends instead of hanging.
    std::atomic<int> seen{0};
    hooks.onNotify = [&] {
        if (++seen > 5) {
            stop.request_stop();
        }
    };
    devicelink::ComandaDatecs* command = nullptr;
    std::string error;
    // The cash-in first (no receipt may be open for it), then a sale on an open receipt.
    emu.SetPaperOutAfterNextPrint();
    // The register books the cash and reports the paper out in the same answer. A runner going by
    // the paper status alone would send the line again and book 20.00 instead of 10.00, so the
    // call must succeed although the cashier is notified.
    EXPECT_TRUE(runner->SendJobLine(I + "0;10.00;;;;", command, false, error)) << error;
    // Filtering on the amount leaves out the other use of command 70, the look at the drawer that
    // is sent with 0.
    EXPECT_EQ(Frames(70, "10").size(), 1u) << "the accepted cash-in went out once";
    EXPECT_EQ(emu.State().dayCashIn, Money::FromUnits(10));
    ASSERT_FALSE(hooks.notifications.empty()) << "the cashier is told about the paper";
    EXPECT_EQ(hooks.notifications[0].text.rfind("ErrorCode:EndOfPaper", 0), 0u)
        << hooks.notifications[0].text;

    emu.SetPaperOut(false);
    // This first sale opens the receipt, so the next thing printed, after which the paper runs
    // out, is the second sale and not the opening.
    ASSERT_TRUE(runner->SendJobLine(Sale("Paine", "2.00"), command, false, error)) << error;
    emu.ClearReceived();
    emu.SetPaperOutAfterNextPrint();
    EXPECT_TRUE(runner->SendJobLine(Sale("Lapte", "3.00"), command, false, error)) << error;
    EXPECT_EQ(Frames(58).size(), 1u) << "the accepted sale went out once";
    // Paine and Lapte, one sale each; a Lapte sent twice would make it 3.
    EXPECT_EQ(emu.State().receipt.sales, 2);
    EXPECT_FALSE(stop.stop_requested());
    emu.SetPaperOut(false);
}

TEST_F(JobRunnerTest, NotInPcModeWaitsThenCashMovesOnce) {
    emu.SetPrintingAllowed(false);
    std::atomic<int> seen{0};
    hooks.onNotify = [&] {
        // Here the register refuses before doing anything, so unlike an accepted command the line
        // must be sent again. It is still refused after the first notification and goes through
        // after the second.
        if (++seen == 2) {
            emu.SetPrintingAllowed(true);  // the cashier puts the register back in PC mode
        }
    };
    devicelink::ComandaDatecs* command = nullptr;
    std::string error;
    ASSERT_TRUE(runner->SendJobLine(I + "0;10.00;;;;", command, false, error)) << error;
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(hooks.notifications[0].text.rfind("ErrorCode:PrintingIsNotAllowed", 0), 0u)
        << hooks.notifications[0].text;
    int cashIns = 0;
    for (const auto& e : emu.Ledger()) {
        // Counted in the ledger rather than in the frames, because the refused attempts sent
        // frames as well but moved no money.
        cashIns += e.kind == "cash_in" ? 1 : 0;
    }
    EXPECT_EQ(cashIns, 1);
    EXPECT_EQ(emu.State().dayCashIn, Money::FromUnits(10));
}

// A refusal no button on the register fixes is tried a few times, then the job fails and leaves
// no receipt open.
TEST_F(JobRunnerTest, RefusalsAreRetriedAFewTimesThenTheJobFails) {
    // fault switches one kind of refusal on or off: a status flag, a result code other than P, or
    // an error number. Each reaches the runner by a different part of the answer, and all three
    // must lead to the same limit on attempts.
    const struct {
        const char* name;
        int command;
        std::function<void(emulator::Emulator&, bool)> fault;
        const char* text;
    } cases[] = {
        {"sale not allowed (key 11)", 58, [](emulator::Emulator& e, bool on) { e.SetNotAllowed(58, on); },
         "ErrorCode:NotAllowedCommand"},
        {"cash in not performed", 70,
         [](emulator::Emulator& e, bool on) { e.SetResultCode(70, on ? "F" : ""); },
         "Result code different from P(erformed), received:F"},
        {"sale with a device error number", 58,
         [](emulator::Emulator& e, bool on) { e.SetErrorNumber(58, on ? 12 : 0); }, "Undefined Error:12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emu.ClearReceived();
        // All cases run against one emulator and its ledger is not emptied between them, so the
        // count is compared with its value before the case. The received frames, in contrast, are
        // cleared each time.
        const size_t fiscalBefore = Receipts().size();
        c.fault(emu, true);
        // The cash-in goes alone, as it is not permitted on an open receipt; the other two cases
        // need a sale to be refused.
        const auto job =
            WriteJob("refused.bon", c.command == 70
                                        ? std::vector<std::string>{I + "0;5.00;;;;"}
                                        : std::vector<std::string>{Sale("Paine", "2.00"), T + "0;2.00;;;;"});
        std::string error;
        EXPECT_FALSE(runner->ProcessCurrentFile(job, error));
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
        // A cash movement is preceded each time by a look at the drawer ("70,0").
        EXPECT_EQ(Frames(c.command, c.command == 70 ? "5" : "").size(), 3u) << "three tries, no more";
        // Switched off so the next case meets its own fault alone. The receipt is then cancelled,
        // because a failed job does not do that by itself.
        c.fault(emu, false);
        runner->CancelOpenReceipt(error);
        EXPECT_FALSE(emu.ReceiptOpen());
        EXPECT_EQ(Receipts().size(), fiscalBefore) << "nothing was fiscalised";
    }
}

TEST_F(JobRunnerTest, RefusedCloseCancelsTheReceipt) {
    emu.SetNotAllowed(56, true);
    const auto job = WriteJob("noclose.bon", {Sale("Paine", "2.00"), T + "0;2.00;;;;"});
    std::string error;
    // All the lines are accepted, so the job itself succeeds; the refusal is met when the receipt
    // is closed.
    ASSERT_TRUE(runner->ProcessCurrentFile(job, error)) << error;
    // Unlike a failed ProcessCurrentFile, a failed close cancels the receipt itself, after three
    // tries.
    EXPECT_FALSE(runner->CloseReceipt(error));
    EXPECT_EQ(Frames(56).size(), 3u);
    EXPECT_FALSE(emu.ReceiptOpen()) << "the refused receipt was cancelled";
    EXPECT_TRUE(Receipts().empty());
    // The job has two lines, and the closing command is reported as the line after the last one,
    // hence 3.
    EXPECT_EQ(error.rfind("#Linia 3 | 56,\r\n#ErrorCode:NotAllowedCommand", 0), 0u) << error;
    EXPECT_TRUE(ReadBytes(job).ends_with("\r\n\r\n" + error))
        << "its reason ends the job's file, as any failure's";
    emu.SetNotAllowed(56, false);
}

// The register did the work but its answer never arrived: the same frame goes out again and the
// register answers from its memory instead of printing twice.
TEST_F(JobRunnerTest, LostAnswerIsAskedForWithTheSameFrame) {
    const auto job = WriteJob("lost.bon", {Sale("Paine", "2.00"), T + "0;2.00;;;;"});
    std::string error;
    ASSERT_TRUE(runner->ProcessCurrentFile(job, error)) << error;
    emu.ClearReceived();
    // Two answers are lost, the one to the execution and the one to the first repeat. The third
    // transmission is answered, which gives the three frames counted below.
    emu.SetAnswerLost(2);
    ASSERT_TRUE(runner->CloseReceipt(error)) << error;
    const auto closes = Frames(56);
    ASSERT_EQ(closes.size(), 3u);
    EXPECT_FALSE(closes[0].repeated);
    EXPECT_TRUE(closes[1].repeated && closes[2].repeated) << "answered from memory, not executed";
    // The unchanged sequence number is what marks the frame as a repeat; with a new one it would
    // pass for another command to carry out.
    EXPECT_EQ(closes[1].sequence, closes[0].sequence);
    ASSERT_EQ(Receipts().size(), 1u);
    EXPECT_EQ(Receipts()[0].total, "2.00");
    EXPECT_EQ(runner->State().lastCommand->Code, 56);
}

TEST_F(JobRunnerTest, ReportOnlyJobRunsWhileAZReportIsDue) {
    // Counts the Z reports in the ledger. The test compares the count before and after, so entries
    // already there do not matter.
    const auto zReports = [&] {
        int count = 0;
        for (const auto& e : emu.Ledger()) {
            count += e.kind == "z_report" ? 1 : 0;
        }
        return count;
    };
    const int before = zReports();
    emu.SetZOverdue(true);
    const auto job = WriteJob("z.bon", {"Z,1,______,_,__;1;"});
    std::string error;
    ASSERT_TRUE(runner->ProcessCurrentFile(job, error)) << error;
    // A job made up of reports must skip the wait for an overdue Z report: the report being waited
    // for is the one this job is about to print, so the wait would not end.
    EXPECT_TRUE(runner->State().reportOnly);
    EXPECT_EQ(zReports(), before + 1);
    EXPECT_FALSE(emu.State().zOverdue);
    for (const auto& n : hooks.notifications) {
        EXPECT_EQ(n.text.find("DailyZNeedsToBePrinted"), std::string::npos) << "no wait for its own Z";
    }
}

TEST(JobLines, SplitTextLinesAndMergeDiscounts) {
    // A text line with several filled fields becomes one line per text, each text keeping its
    // place among the fields. A text longer than 28 characters is cut into pieces of its own: 60
    // characters give 28, 28 and 4.
    std::vector<std::string> lines = {
        "P,1,______,_,__;Unu;Doi;Trei;;",
        "P,1,______,_,__;" + std::string(60, 'x') + ";;;;",
        "S,1,______,_,__;Paine;1;1;1;1;1;0;0;buc",
        "C,1,______,_,__;1;10;;;;",
        "P,1,______,_,__;Scurt",
    };
    SplitTextLines(lines);
    // The discount is joined to the sale before it with a '|', and its own line stays in the list
    // as well, so the two sales-related entries remain two.
    MergeDiscountLines(lines);
    const std::vector<std::string> expected = {
        "P,1,______,_,__;Unu;;;;;",
        "P,1,______,_,__;;Doi;;;;",
        "P,1,______,_,__;;;Trei;;;",
        "P,1,______,_,__;" + std::string(28, 'x') + ";;;;;",
        "P,1,______,_,__;" + std::string(28, 'x') + ";;;;;",
        "P,1,______,_,__;" + std::string(4, 'x') + ";;;;;",
        "S,1,______,_,__;Paine;1;1;1;1;1;0;0;buc;|C,1,______,_,__;1;10;;;;",
        "C,1,______,_,__;1;10;;;;",
        "P,1,______,_,__;Scurt",
    };
    EXPECT_EQ(lines, expected);
}

// The code is sought on the line with the marker and, if it is not there, on the next one, but
// only when the job has a sale. Spaces are skipped, so RO 18547290 gives RO18547290. A character
// such as '-' breaks a short run and the collecting starts over, which is why 12-34 yields 34.
TEST(JobLines, ClientCodeSearch) {
    const std::string p = "P,1,______,_,__;";
    const struct {
        const char* name;
        std::vector<std::string> lines;
        const char* code;
    } cases[] = {
        {"code on the marked line", {Sale("Paine", "1"), p + "CUI: RO 18547290"}, "RO18547290"},
        {"code on the line after", {Sale("Paine", "1"), p + "CUI client", p + "18547290"}, "18547290"},
        {"no sale, no code", {p + "CUI: RO 18547290"}, ""},
        {"short runs of digits start over", {Sale("Paine", "1"), p + "CUI: 12-34"}, "34"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindClientCode(c.lines, "CUI"), c.code);
    }
}

}  // namespace
}  // namespace tambo::receipt
