// One command from the driver's side to the emulated register and back, over a real
// pseudo-terminal: repeats, SYN waits, NAK, cancel, unplugging and the result judgements.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "base/settings.h"
#include "devicelink/device_link.h"
#include "emulator/emulator.h"
#include "temp_dir.h"

namespace tambo::devicelink {
namespace {

using namespace std::chrono_literals;
using emulator::Emulator;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;

// Each test gets its own folder, settings, emulated register, driver link and port. A call goes
// from Execute through Prepare, which loads the shared command object, to the link, which numbers
// the frame and exchanges it over serial. Tests then compare both ends: the error text,
// LastOutcome and the sequence number on the driver's side, and the received frames, execution
// counts and ledger on the register's. Faults are set on emu before the exchange. RestartRegister
// replaces the register and the link together, so it also drops faults, ledger, counter and
// changed timings.
class ExchangeTest : public ::testing::Test {
  protected:
    // log takes dir and clock, and settings takes log, so this works only while those members are
    // declared in that order.
    ExchangeTest()
        : log(dir.Path(), clock),
          settings(log, dir.Path(), base::DataProtector(), [](const char*) { return std::string(); }) {}

    // A fatal failure here, also one inside RestartRegister, makes GoogleTest skip the test body,
    // so tests can rely on an open port and a running register.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(settings.Init(error)) << error;
        RestartRegister();
    }

    // A new register, a new link (its counter at 38 again) and the port opened on it. A new
    // register has no last number to meet, so the link counts as synced; the sync tests
    // call RequireSync.
    void RestartRegister() {
        // The port is closed while the old register still exists, because the next line destroys
        // that register and with it the other end of the line.
        serial->Close();
        emu = std::make_unique<Emulator>();
        std::string error;
        ASSERT_TRUE(emu->Start(error)) << error;
        // Tests that use ExecuteCommandOnConfiguredPort or ReadDiagnostics name no port, so the
        // setting has to follow the path of the new register.
        settings.Get(base::keys::kSerialComPort).SetValue(emu->PortPath());
        link = std::make_unique<DeviceLink>(settings, log);
        // Without this the first command of every test would be preceded by a sync frame, and the
        // expected frame counts and numbers would be off by one.
        link->Sequence().MarkSynced();
        ASSERT_EQ(serial->Open(emu->PortPath(), 115200, 0), 0);
    }

    // Returns the link's shared object for the code, not a copy. That is why tests can read
    // LastOutcome and OutputParameters here after Execute has returned, and why a later Prepare of
    // the same code replaces what they would read. Fetch it again after RestartRegister, which
    // replaces the link.
    ComandaDatecs& Command(int code) {
        std::string error;
        ComandaDatecs* c = link->Commands().CommandWithCommandCode(code, error);
        EXPECT_NE(c, nullptr) << error;
        return *c;
    }

    // Reset comes before the inputs so that the outcome of the previous exchange, which lives in
    // the same shared object, is not taken for that of the next one. Nothing is sent yet, so a
    // test can still change the command's flags between this call and the exchange.
    ComandaDatecs& Prepare(int code, std::string_view data) {
        ComandaDatecs& c = Command(code);
        c.Reset();
        std::string error;
        EXPECT_TRUE(c.AssignInputs(data, error)) << error;
        return c;
    }

    // Uses the port the fixture already holds open, not the configured one. With the default null
    // status the printer state is not judged, so tests of that gate must pass a status object.
    bool Execute(int code, std::string_view data, std::string& error, FiscalPrinterStatus* status = nullptr) {
        return link->ExecuteCommand(*serial, Prepare(code, data), status, error);
    }

    // Counts in a copy of the ledger. The ledger belongs to the register, so the count starts at
    // zero after RestartRegister, while ClearReceived leaves it as it is.
    int CountLedger(std::string_view kind) {
        const auto ledger = emu->Ledger();
        return static_cast<int>(std::count_if(ledger.begin(), ledger.end(),
                                              [&](const auto& entry) { return entry.kind == kind; }));
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse, so the port goes before the link and the register, and the folder outlasts the
    // logger and settings that were given its path.
    TempDir dir;
    base::SystemClock clock;
    base::Logger log;
    base::Settings settings;
    std::unique_ptr<Emulator> emu;
    std::unique_ptr<DeviceLink> link;
    // Must not be null when RestartRegister runs, since that begins with serial->Close(), in SetUp
    // even before any port was opened.
    std::unique_ptr<Tserial> serial = std::make_unique<Tserial>();
};

// The number moves only after a good answer: the frame leaves with 38 and the counter then stands
// at 39.
TEST_F(ExchangeTest, DiagnosticsEndToEnd) {
    std::string error;
    FiscalPrinterStatus status;
    ASSERT_TRUE(Execute(90, "1", error, &status)) << error;
    const auto& out = link->Commands().CommandWithCommandCode(90, error)->OutputParameters;
    EXPECT_EQ(out.ValueOf("SerialNumber"), emu->State().serialNumber);
    EXPECT_EQ(status.Bytes().size(), 6u);
    EXPECT_EQ(link->Sequence().Current(), 39);
    const auto frames = emu->Received();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].sequence, 38);
    EXPECT_EQ(frames[0].command, 90);
    EXPECT_EQ(frames[0].data, "1");
}

// With -1 the register stays silent for every attempt. The driver writes the frame once and
// repeats it twice, all with 38, so that a register which did execute it could recognise the
// copies.
TEST_F(ExchangeTest, SilentRegisterGetsThreeIdenticalFramesAndKeepsTheSequence) {
    emu->SetSilent(-1);
    std::string error;
    EXPECT_FALSE(Execute(90, "1", error));
    EXPECT_EQ(error, "ERROR Reading :Timeout");
    const auto frames = emu->Received();
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.sequence, 38);
        EXPECT_EQ(f.command, 90);
    }
    EXPECT_EQ(link->Sequence().Current(), 38);
    EXPECT_EQ(Command(90).LastOutcome, ExchangeOutcome::NoAnswer);
}

// The register may have executed a frame whose answers were all lost, and it knows a repeat by
// the number alone: the same frame again keeps the number (answered from memory), any other
// frame takes the next one (and is executed).
TEST_F(ExchangeTest, AfterAnExecutedButLostAnswerOnlyTheSameFrameKeepsTheNumber) {
    // sequence is the number expected on the second exchange. The two counts cover both exchanges:
    // in the second row 10.00 runs with 38 and 5.00 with 39, which makes 2 and 2, while in the
    // first row the repeated 38 runs nothing and both stay at 1.
    const struct {
        const char* name;
        int code;
        const char* data;
        int sequence;
        int cashIns;
        int executedCashIns;
    } cases[] = {
        {"the same frame again", 70, "10.00", 38, 1, 1},
        {"another cash movement", 70, "5.00", 39, 2, 2},
        {"another command", 90, "1", 39, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RestartRegister();
        emu->SetAnswerLost(-1);
        std::string error;
        EXPECT_FALSE(Execute(70, "10.00", error));
        EXPECT_EQ(error, "ERROR Reading :Timeout");
        EXPECT_EQ(Command(70).LastOutcome, ExchangeOutcome::NoAnswer);
        EXPECT_EQ(emu->ExecutedCount(70), 1) << "the first copy ran, the repeats were answered from memory";

        // Answers get through again, and the frames of the failed exchange are forgotten so that
        // exactly one is expected below. The ledger and the execution counts are not cleared,
        // which is why the expected counts include the first cash-in.
        emu->SetAnswerLost(0);
        emu->ClearReceived();
        ASSERT_TRUE(Execute(c.code, c.data, error)) << error;
        EXPECT_EQ(Command(c.code).LastOutcome, ExchangeOutcome::Accepted);
        const auto frames = emu->Received();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].sequence, c.sequence);
        EXPECT_EQ(frames[0].repeated, c.sequence == 38);
        EXPECT_EQ(emu->ExecutedCount(70), c.executedCashIns);
        EXPECT_EQ(CountLedger("cash_in"), c.cashIns);
        // An accepted answer moves the counter on by one from the number used: to 39 after the
        // repeated frame, to 40 after a new one.
        EXPECT_EQ(link->Sequence().Current(), c.sequence + 1);
    }
}

// An answer to 149 arrives 700 ms late: the driver repeats, takes the first copy, and the
// second copy comes in while it waits for the answer to 62.
TEST_F(ExchangeTest, LateCopyOfAnAnswerIsDroppedAndEveryCommandGetsItsOwn) {
    std::string error;
    // The numbers in the expected log line follow from here: this write takes 38, the read of the
    // same text takes 39 and command 62 takes 40. The leftover copy therefore carries 39 while the
    // driver waits for 40.
    ASSERT_TRUE(Execute(149, "P41,CASA 1", error)) << error;
    emu->SetLateAnswers(700ms, 2);
    ASSERT_TRUE(Execute(149, "R41", error)) << error;
    EXPECT_EQ(Command(149).OutputParameters.ValueOf("Text"), "CASA 1");
    ASSERT_TRUE(Execute(62, "", error)) << error;
    const std::string dateTime = Command(62).OutputParameters.ValueOf("DateTime");
    EXPECT_NE(dateTime.find(':'), std::string::npos) << dateTime;
    EXPECT_NE(dateTime, "CASA 1");
    ASSERT_TRUE(Execute(90, "1", error)) << error;
    EXPECT_EQ(Command(90).OutputParameters.ValueOf("SerialNumber"), emu->State().serialNumber);
    // The correct values above would also appear if the second copy had never arrived. The log
    // line proves that it did arrive and was dropped for its number and command.
    EXPECT_NE(
        ReadBytes(dir / "error.log").find("Answer dropped: SEQ 39 CMD 149 does not answer SEQ 40 CMD 62"),
        std::string::npos)
        << ReadBytes(dir / "error.log");
}

// A program that starts again at 38 may meet a register whose last frame had 38 (the program
// before it, or a port search). The register answers our frame from its memory whatever the
// frame asks: after a cash query, a cash-in got the query's answer and nothing was paid in.
// A new link first sends a read whose answer it drops, then its real frame with a new number.
TEST_F(ExchangeTest, NewLinkSyncsTheNumberBeforeItsFirstFrame) {
    // Each row is the last frame the register got before the new link, sent with the same number
    // the link will start from. The third row is the hardest to tell apart, as number and command
    // both equal those of the sync frame.
    const struct {
        const char* name;
        int code;
        const char* data;
    } lastFrames[] = {
        {"a cash query: the same command", 70, "0"},
        {"another command", 90, "1"},
        {"the sync frame itself", 62, ""},
    };
    for (const auto& last : lastFrames) {
        SCOPED_TRACE(last.name);
        RestartRegister();
        // Takes back the MarkSynced of RestartRegister, so the link behaves like one in a program
        // that has just started.
        link->Sequence().RequireSync();
        std::string frame;
        std::string answer;
        std::string error;
        // Built and sent without the link, as another program would do it. The register now
        // remembers this number, while the link's own counter has not moved.
        ASSERT_TRUE(BuildRequestFrame(last.code, last.data, kFirstSequence, frame, error)) << error;
        ASSERT_TRUE(SendAndReceive(*serial, frame, answer, error, kTerminator)) << error;
        emu->ClearReceived();

        ASSERT_TRUE(Execute(70, "101.00", error)) << error;
        EXPECT_EQ(Command(70).LastOutcome, ExchangeOutcome::Accepted);
        const auto ledger = emu->Ledger();
        ASSERT_EQ(ledger.size(), 1u);
        EXPECT_EQ(ledger[0].kind, "cash_in");
        EXPECT_EQ(ledger[0].total, "101.00");
        const auto frames = emu->Received();
        // The sync with 62 uses up the doubtful number 38, so the cash-in leaves with 39 and is
        // executed instead of being answered from memory. Command 90 below then takes 40, which
        // leaves the counter at 41.
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].sequence, 38);
        EXPECT_EQ(frames[0].command, 62);
        EXPECT_EQ(frames[1].sequence, 39);
        EXPECT_EQ(frames[1].data, "101.00");
        EXPECT_TRUE(frames[1].executed);

        // Synced once: the next frame goes out alone.
        ASSERT_TRUE(Execute(90, "1", error)) << error;
        EXPECT_EQ(emu->Received().size(), 3u);
        EXPECT_EQ(link->Sequence().Current(), 41);
    }
}

// A sync that gets no answer sends nothing else; the next call syncs with the same number.
TEST_F(ExchangeTest, UnansweredSyncSendsNothingAndIsTriedAgain) {
    link->Sequence().RequireSync();
    emu->SetSilent(-1);
    std::string error;
    EXPECT_FALSE(Execute(70, "5.00", error));
    EXPECT_EQ(error, "ERROR Reading :Timeout");
    // Refused and not NoAnswer: NoAnswer would mean that the register may have paid the money in,
    // but here only the sync frame was written.
    EXPECT_EQ(Command(70).LastOutcome, ExchangeOutcome::Refused) << "the cash-in never left";
    for (const auto& f : emu->Received()) {
        EXPECT_EQ(f.command, 62);
    }
    EXPECT_FALSE(link->Sequence().Synced());

    // The failed sync left the counter at 38 and the link unsynced, so this call starts with 62 at
    // 38 again and sends the cash-in with 39. One ledger entry shows that the failed call left
    // nothing behind.
    emu->SetSilent(0);
    emu->ClearReceived();
    ASSERT_TRUE(Execute(70, "5.00", error)) << error;
    const auto frames = emu->Received();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].sequence, 38);
    EXPECT_EQ(frames[0].command, 62);
    EXPECT_EQ(frames[1].sequence, 39);
    EXPECT_EQ(CountLedger("cash_in"), 1);
}

// A refusal's answer holds fewer values than the command's own ("F" alone). The shared
// command object still holds the cash query's "Code=P" from just before: the refused cash-in
// must not be judged carried out from values its answer did not fill.
TEST_F(ExchangeTest, RefusedCashInIsNotJudgedByTheQueryBeforeIt) {
    const struct {
        const char* name;
        std::function<void(Emulator&)> refuse;
    } cases[] = {
        {"paper out", [](Emulator& e) { e.SetPaperOut(true); }},
        {"not in PC mode", [](Emulator& e) { e.SetPrintingAllowed(false); }},
        {"not allowed", [](Emulator& e) { e.SetNotAllowed(70, true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RestartRegister();
        std::string error;
        // This query puts the "P" into the shared command object. Without it the test would pass
        // even if old values were judged.
        ASSERT_TRUE(Execute(70, "0", error)) << error;
        ASSERT_EQ(Command(70).OutputParameters.ValueOf("Code"), "P");
        c.refuse(*emu);
        FiscalPrinterStatus status;
        EXPECT_FALSE(Execute(70, "134.00", error, &status));
        EXPECT_EQ(Command(70).LastOutcome, ExchangeOutcome::Refused) << error;
        EXPECT_NE(Command(70).OutputParameters.ValueOf("Code"), "P");
        EXPECT_EQ(CountLedger("cash_in"), 0);
    }
}

// One attempt is swallowed and the second is answered. Both frames carry 38 and the counter moves
// once, to 39: repeats belong to one exchange and do not use up numbers.
TEST_F(ExchangeTest, OneSilentAttemptThenTheRepeatSucceeds) {
    emu->SetSilent(1);
    std::string error;
    ASSERT_TRUE(Execute(90, "1", error)) << error;
    const auto frames = emu->Received();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].sequence, frames[1].sequence);
    EXPECT_EQ(link->Sequence().Current(), 39);
}

// In probe mode one write and one wait replace the three attempts. The lower limit leaves 10 ms
// for timer rounding; three waits of 600 ms would take about 1800 ms and break the upper one. The
// frame count is what rules out a single repeat.
TEST_F(ExchangeTest, ProbeModeWritesOnceAndWaitsAbout600Ms) {
    emu->SetSilent(-1);
    serial->SetProbeMode(true);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Execute(90, "1", error));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error, "ERROR Reading :Timeout");
    EXPECT_EQ(emu->Received().size(), 1u);
    EXPECT_GE(took, 590ms);
    EXPECT_LT(took, 1400ms) << "no repeat in probe mode";
}

// Only one NAK is set, so a driver that repeated the frame would show a second one here. The
// counter stays at 38, as after any exchange without a good answer.
TEST_F(ExchangeTest, NakFailsAtOnceWithoutRepeat) {
    emu->SetNak(1);
    std::string error;
    EXPECT_FALSE(Execute(90, "1", error));
    EXPECT_EQ(error, "ERROR NAK Received from printer");
    EXPECT_EQ(emu->Received().size(), 1u);
    EXPECT_EQ(link->Sequence().Current(), 38);
}

// Ten seconds of SYN every 400 ms are about 25 signs of life, each arriving before the driver
// gives up on the line. The test runs in real time and so takes at least those ten seconds.
TEST_F(ExchangeTest, SynEvery400MsForTenSecondsThenAGoodAnswer) {
    emu->SetSynKeepAlive(400ms, 10s);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Execute(90, "1", error)) << error;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(emu->Received().size(), 1u) << "SYN keeps the driver waiting without repeats";
}

TEST_F(ExchangeTest, CorruptChecksumIsReportedWithTheHint) {
    emu->SetCorruptChecksum(1);
    std::string error;
    EXPECT_FALSE(Execute(90, "1", error));
    EXPECT_EQ(
        error,
        "ERROR Decode : PRINTER BCC is wrong - Atentie! USE FIFO trebuie BIFAT la COM in Device Manager");
    EXPECT_EQ(link->Sequence().Current(), 38) << "a damaged answer keeps the number for the same frame";
}

// The register carried the cash-in out; its damaged answer must not make the driver pay in twice.
TEST_F(ExchangeTest, DamagedAnswerIsAskedForAgainWithTheSameNumber) {
    // Only the first answer is damaged. The cash-in is executed with 38, the second call sends the
    // same frame with 38 and gets the answer from the register's memory, and command 90 then goes
    // out with 39.
    emu->SetCorruptChecksum(1);
    std::string error;
    EXPECT_FALSE(Execute(70, "2.00", error));
    ASSERT_TRUE(Execute(70, "2.00", error)) << error;
    const auto frames = emu->Received();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].sequence, frames[0].sequence);
    EXPECT_TRUE(frames[1].repeated);
    EXPECT_EQ(emu->ExecutedCount(70), 1);
    ASSERT_TRUE(Execute(90, "1", error)) << error;
    EXPECT_EQ(emu->Received().back().sequence, frames[0].sequence + 1);
}

// Without a status to judge, a refusal must still fail: its answer values are blanks.
TEST_F(ExchangeTest, RefusedQueryFailsWithoutAStatus) {
    emu->SetNotAllowed(97, true);
    std::string error;
    EXPECT_FALSE(Execute(97, "", error));
    // rfind with position 0 can match only at the start, so this tests a prefix. The text after
    // the # is left open here and in the other checks of this form.
    EXPECT_EQ(error.rfind("ErrorCode:NotAllowedCommand\n#", 0), 0u) << error;
    EXPECT_EQ(Command(97).LastOutcome, ExchangeOutcome::Refused);
    emu->SetNotAllowed(97, false);
    ASSERT_TRUE(Execute(97, "", error)) << error;
    EXPECT_FALSE(Command(97).OutputParameters.ValueOf("TaxA").empty());
}

TEST_F(ExchangeTest, RawTextAnswerLeavesTheStatusAlone) {
    std::string error;
    ASSERT_TRUE(Execute(69, "0", error)) << error;  // a Z report, so there is one to read
    ASSERT_TRUE(Execute(153, "", error)) << error;
    FiscalPrinterStatus status;
    // The \b in the literal is one byte, 0x08, so the data is three bytes long. The status object
    // is new, so its empty bytes below show that this exchange wrote nothing into it.
    ComandaDatecs& report = Prepare(73, "1\b1");
    ASSERT_TRUE(link->ExecuteCommand(*serial, report, &status, error)) << error;
    const std::string first = report.OutputParameters.ValueOf("Answer");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), '\x1A');
    EXPECT_EQ(first.find('\n'), std::string::npos);
    EXPECT_TRUE(status.Bytes().empty());
    EXPECT_TRUE(report.StatusBytes.empty());
}

// The same answer "F" is judged twice. AcceptNotPerformed changes only whether the call succeeds;
// ResultNotPerformed is set both times, so a caller that accepts "F" must look at it to learn that
// nothing was done.
TEST_F(ExchangeTest, ResultCodeFWithAndWithoutAcceptNotPerformed) {
    emu->SetResultCode(70, "F");
    std::string error;
    ComandaDatecs& cash = Prepare(70, "10.00");
    EXPECT_FALSE(link->ExecuteCommand(*serial, cash, nullptr, error));
    EXPECT_EQ(error, "Result code different from P(erformed), received:F");
    EXPECT_TRUE(cash.ResultNotPerformed);

    ComandaDatecs& again = Prepare(70, "10.00");
    again.AcceptNotPerformed = true;
    const bool ok = link->ExecuteCommand(*serial, again, nullptr, error);
    // The flag sits on the shared command object, so it is put back at once; otherwise later calls
    // of command 70 would accept "F" too.
    again.AcceptNotPerformed = false;
    EXPECT_TRUE(ok) << error;
    EXPECT_TRUE(again.ResultNotPerformed);
    EXPECT_EQ(again.OutputParameters.ValueOf("Code"), "F");
}

// Command 70 with data "0" asks for the cash, with another amount it moves cash. Under the same
// error number 82 the query must still deliver its values, while the 5.00 movement must fail with
// the text for that number, as command 48 does.
TEST_F(ExchangeTest, CashQueryIgnoresTheErrorNumberOtherCommandsDoNot) {
    emu->SetZOverdue(true);
    std::string error;
    EXPECT_FALSE(Execute(48, "1\b1", error));
    EXPECT_EQ(error, "DAILY_Z_REPORT_NOT_PRINTED");

    emu->SetErrorNumber(70, 82);
    ComandaDatecs& query = Prepare(70, "0");
    ASSERT_TRUE(link->ExecuteCommand(*serial, query, nullptr, error)) << error;
    EXPECT_FALSE(query.OutputParameters.ValueOf("Cash").empty());

    EXPECT_FALSE(Execute(70, "5.00", error));
    EXPECT_EQ(error, "DAILY_Z_REPORT_NOT_PRINTED");
}

TEST_F(ExchangeTest, PrinterStateGateJudgesAfterTheStatusWasUpdated) {
    emu->SetPaperOut(true);
    std::string error;
    FiscalPrinterStatus status;
    // The call fails, yet the status is filled: it is updated first and judged afterwards, so the
    // caller can read from it why the call was stopped.
    EXPECT_FALSE(Execute(70, "0", error, &status));
    EXPECT_EQ(error.rfind("ErrorCode:EndOfPaper\n#", 0), 0u) << error;
    EXPECT_TRUE(status.IsSet(20));
    // Without a status object there is nothing to judge.
    emu->SetPaperOut(false);
    EXPECT_TRUE(Execute(70, "0", error)) << error;
}

// Waiting for the frame makes sure the cancel lands while the driver reads the answer and not
// before it has written. ok starts as true, so false can only come from the exchange, and the join
// comes before ok and error are read.
TEST_F(ExchangeTest, CancelDuringAReadEndsTheExchange) {
    emu->SetSilent(-1);
    std::string error;
    bool ok = true;
    std::thread exchange([&] { ok = Execute(90, "1", error); });
    ASSERT_TRUE(emu->WaitForFrames(1, 5s));
    serial->Cancel();
    exchange.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "ERROR Reading :Read cancelled");
    EXPECT_EQ(link->Sequence().Current(), 38);
}

TEST_F(ExchangeTest, DeviceUnpluggedMidAnswer) {
    emu->DisconnectMidAnswer();
    std::string error;
    EXPECT_FALSE(Execute(90, "1", error));
    EXPECT_NE(error.find("COM Error, disconnected"), std::string::npos) << error;
    // Depending on the moment, the loss is noticed by the read or by another port operation, so
    // either prefix is accepted.
    EXPECT_TRUE(error.rfind("ERROR Reading :", 0) == 0 || error.rfind("COMPort Error:", 0) == 0) << error;
    EXPECT_EQ(link->Sequence().Current(), 38);
}

// Neither failure may send anything. The one frame counted at the end comes from ReadDiagnostics,
// which opens the configured port itself and can do so only after serial was closed.
TEST_F(ExchangeTest, BusyAndMissingPortsOnTheConfiguredPath) {
    std::string error;
    ComandaDatecs& diag = Prepare(90, "1");
    EXPECT_FALSE(link->ExecuteCommandOnConfiguredPort(diag, nullptr, error)) << "our own port holds it";
    EXPECT_NE(error.find("Port ocupat de alta aplicatie."), std::string::npos) << error;
    EXPECT_NE(error.find("#5#"), std::string::npos) << error;

    serial->Close();
    ASSERT_TRUE(link->ReadDiagnostics(true, nullptr, error).has_value()) << error;

    const std::string missing = (dir / "ttyUSB9").string();
    EXPECT_FALSE(link->TestConnection(missing, "115200", nullptr, error));
    EXPECT_EQ(error, "Eroare conectare port " + missing +
                         ". Port inexistent, casa nu este vazuta de Windows, posibil deconectata. #2#");
    EXPECT_EQ(emu->Received().size(), 1u) << "nothing sent to a missing port";
}

// FirmwareRev is the emulated firmware text up to its first space, which the check cuts out in the
// same way. A speed that is not a number makes the connection test fail even though the port
// exists.
TEST_F(ExchangeTest, DiagnosticsAndConnectionTest) {
    serial->Close();
    std::string error;
    const auto diag = link->ReadDiagnostics(false, nullptr, error);
    ASSERT_TRUE(diag.has_value()) << error;
    EXPECT_EQ(diag->FirmwareRev, emu->State().firmware.substr(0, emu->State().firmware.find(' ')));
    EXPECT_EQ(diag->SerialNumber, emu->State().serialNumber);
    EXPECT_TRUE(link->TestConnection(emu->PortPath(), "115200", nullptr, error)) << error;
    EXPECT_FALSE(link->TestConnection(emu->PortPath(), "fast", nullptr, error));
}

// A line that never stops sending bytes other than SYN ends the exchange by the limits, not by
// the sender; nothing is repeated into such a line.
TEST_F(ExchangeTest, BabblingLineEndsWithinTheLimits) {
    // The rows separate the two limits. A byte every 20 ms makes about 15 in 300 ms, far below
    // 512, so time ends the first. In the second the line falls silent at 250 ms, and that silence
    // must not count as a cue to repeat. A byte every millisecond reaches 64 long before 60000 ms,
    // so size ends the third.
    const struct {
        const char* name;
        std::chrono::milliseconds every;
        std::chrono::milliseconds during;
        int limitMs;
        size_t cap;
        const char* error;
    } cases[] = {
        {"a slow babbler meets the time limit", 20ms, 30s, 300, 512, "ERROR Reading :Timeout"},
        {"a babbler silent just before the time limit", 20ms, 250ms, 300, 512, "ERROR Reading :Timeout"},
        {"a fast babbler meets the size cap", 1ms, 30s, 60000, 64, "ERROR Reading :Answer too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RestartRegister();
        // Timings belong to the link, so they are set after RestartRegister, which made a new one
        // with the defaults.
        link->Timings().answerLimitMs = c.limitMs;
        link->Timings().maxAnswerBytes = c.cap;
        emu->SetBabble(c.every, c.during);
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Execute(90, "1", error));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(error, c.error);
        EXPECT_LT(took, 15s) << "the babble goes on for 30 s";
        EXPECT_EQ(emu->Received().size(), 1u) << "nothing is repeated into such a line";
        EXPECT_EQ(Command(90).LastOutcome, ExchangeOutcome::NoAnswer);
    }
}

// The largest answers a register sends still fit the limits at the slowest line speed.
TEST_F(ExchangeTest, LongestAnswersAt9600BaudFitTheDefaultLimits) {
    // The fixture's register is replaced by one at 9600 baud. The link from SetUp stays, and since
    // Execute uses serial directly the port setting need not follow.
    serial->Close();
    emu.reset();
    emu = std::make_unique<Emulator>(emulator::EmulatorOptions{9600, true, {}});
    std::string error;
    ASSERT_TRUE(emu->Start(error)) << error;
    ASSERT_EQ(serial->Open(emu->PortPath(), 9600, 0), 0);
    // The answer's text is 72 + 1 + 13 = 86 bytes, which at ten bits a byte takes about 90 ms on a
    // 9600 baud line, before the rest of the frame is counted.
    const std::string name(72, 'N');
    const std::string barcode(13, '5');
    ASSERT_TRUE(Execute(107, "PA1,1234.56," + name + "\n" + barcode + ",1", error)) << error;
    ASSERT_TRUE(Execute(107, "R1", error)) << error;
    EXPECT_EQ(Command(107).OutputParameters.ValueOf("NameAndBarcode"), name + "\n" + barcode);
}

TEST_F(ExchangeTest, CancelEndsASynFloodAndABabblingLineAtOnce) {
    const struct {
        const char* name;
        std::function<void(Emulator&)> fault;
    } cases[] = {
        {"SYN every millisecond", [](Emulator& e) { e.SetSynKeepAlive(1ms, 60s); }},
        {"babble every millisecond", [](Emulator& e) { e.SetBabble(1ms, 60s); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RestartRegister();
        link->Timings().answerLimitMs = 60000;  // only Cancel can end it
        link->Timings().maxAnswerBytes = 1000000;
        // Both faults last 60 s, far longer than the 2 s allowed after the cancel, so the exchange
        // cannot pass by the line falling quiet on its own.
        c.fault(*emu);
        std::string error;
        bool ok = true;
        std::thread exchange([&] { ok = Execute(90, "1", error); });
        ASSERT_TRUE(emu->WaitForFrames(1, 5s));
        const auto sendingSince = std::chrono::steady_clock::now();
        while (emu->WireBytes() < 200 && std::chrono::steady_clock::now() - sendingSince < 5s) {
            std::this_thread::yield();  // the line is busy before the cancel
        }
        const auto cancelled = std::chrono::steady_clock::now();
        serial->Cancel();
        exchange.join();
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 2s);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "ERROR Reading :Read cancelled");
        EXPECT_EQ(emu->Received().size(), 1u) << "a cancelled exchange is not repeated";
        serial->Close();
        serial = std::make_unique<Tserial>();  // a cancelled port is discarded, not reused
    }
}
// CallFlags override the command's own flags for one call. With the paper out, the query passes
// with them and is stopped again right after without them, which shows that nothing stayed behind
// on the shared object.
TEST_F(ExchangeTest, PerCallFlagsLeaveTheSharedCommandAlone) {
    emu->SetPaperOut(true);
    ComandaDatecs& cash = Command(70);
    ASSERT_TRUE(cash.CheckPrinterState);
    ASSERT_FALSE(cash.AcceptNotPerformed);
    CallFlags query;
    query.acceptNotPerformed = true;
    query.checkPrinterState = false;
    std::string error;
    FiscalPrinterStatus status;
    ASSERT_TRUE(link->ExecuteCommand(*serial, Prepare(70, "0"), &status, error, query)) << error;
    EXPECT_TRUE(status.IsSet(20)) << "the status is kept up to date all the same";
    EXPECT_TRUE(cash.CheckPrinterState);
    EXPECT_FALSE(cash.AcceptNotPerformed);
    EXPECT_FALSE(link->ExecuteCommand(*serial, Prepare(70, "0"), &status, error));
    EXPECT_EQ(error.rfind("ErrorCode:EndOfPaper\n#", 0), 0u) << error;

    emu->SetResultCode(70, "F");
    ASSERT_TRUE(link->ExecuteCommand(*serial, Prepare(70, "0"), &status, error, query)) << error;
    EXPECT_TRUE(cash.ResultNotPerformed);
    EXPECT_FALSE(cash.AcceptNotPerformed);
}

// Cash queries with their own flags and cash movements with the catalogue's, from two threads
// taking turns on the link as the program does; a third thread watches the shared flags.
TEST_F(ExchangeTest, ConcurrentCashMovementIsJudgedWithItsOwnFlags) {
    emu->SetZOverdue(true);  // the gate finds the Z due after every movement
    constexpr int kRounds = 15;
    CallFlags queryFlags;
    queryFlags.acceptNotPerformed = true;
    queryFlags.checkPrinterState = false;
    std::atomic<bool> running = true;
    std::atomic<int> flagChanges = 0;
    const ComandaDatecs& shared = Command(70);
    std::thread watcher([&] {
        while (running) {
            if (!shared.CheckPrinterState || shared.AcceptNotPerformed) {
                ++flagChanges;
            }
        }
    });
    std::vector<std::string> queryErrors;
    std::vector<std::string> movementErrors;
    std::vector<ExchangeOutcome> movementOutcomes;
    const auto run = [&](const char* data, const CallFlags& flags, std::vector<std::string>& errors,
                         std::vector<ExchangeOutcome>* outcomes) {
        FiscalPrinterStatus status;
        for (int i = 0; i < kRounds; ++i) {
            // One hold covers preparing, exchanging and reading LastOutcome. All three use the
            // same command object, so releasing the link in between would let the other thread
            // reset it or fill it with its own answer.
            std::lock_guard hold(link->Lock());
            std::string error;
            const bool ok = link->ExecuteCommand(*serial, Prepare(70, data), &status, error, flags);
            errors.push_back(ok ? "" : error);
            if (outcomes != nullptr) {
                outcomes->push_back(Command(70).LastOutcome);
            }
        }
    };
    // Each thread fills its own vectors, and they are read only after the joins, so the vectors
    // need no lock.
    std::thread queries([&] { run("0", queryFlags, queryErrors, nullptr); });
    std::thread movements([&] { run("1.00", CallFlags{}, movementErrors, &movementOutcomes); });
    queries.join();
    movements.join();
    // Cleared only after both workers have ended, so the watcher looks at the flags during all 30
    // exchanges.
    running = false;
    watcher.join();
    EXPECT_EQ(flagChanges, 0);
    for (const auto& e : queryErrors) {
        EXPECT_EQ(e, "");
    }
    for (const auto& e : movementErrors) {
        EXPECT_EQ(e.rfind("ErrorCode:DailyZNeedsToBePrinted\n#", 0), 0u) << e;
    }
    for (const auto outcome : movementOutcomes) {
        EXPECT_EQ(outcome, ExchangeOutcome::Gated);
    }
    // Each of the 15 movements is reported as failed because the Z is due, yet the register
    // carried each one out. Gated therefore must not be read as "nothing happened".
    EXPECT_EQ(CountLedger("cash_in"), kRounds) << "every movement was carried out once";
}

// What the register made of each exchange, next to what the driver made of it.
TEST_F(ExchangeTest, OutcomeTellsAnsweredFromRefusedFromCarriedOut) {
    using Outcome = ExchangeOutcome;
    using Fault = std::function<void(Emulator&)>;
    // The table below holds references to these functions, so they are named variables that
    // outlive it.
    const Fault none = [](Emulator&) {};
    const Fault silent = [](Emulator& e) { e.SetSilent(-1); };
    const Fault lost = [](Emulator& e) { e.SetAnswerLost(-1); };
    const Fault nak = [](Emulator& e) { e.SetNak(1); };
    const Fault damaged = [](Emulator& e) { e.SetCorruptChecksum(1); };
    const Fault refuseCash = [](Emulator& e) { e.SetResultCode(70, "F"); };
    const Fault zDue = [](Emulator& e) { e.SetZOverdue(true); };
    const Fault notAllowed = [](Emulator& e) { e.SetNotAllowed(48, true); };
    const Fault notInPcMode = [](Emulator& e) { e.SetPrintingAllowed(false); };
    const Fault paperOut = [](Emulator& e) { e.SetPaperOut(true); };
    const Fault paperOutAfter = [](Emulator& e) { e.SetPaperOutAfterNextPrint(); };
    // The second value is left unset, so the printer state is checked as the command itself says.
    const CallFlags takeF{true, std::nullopt};
    // ok is what the call returned, outcome what the driver concluded and executed what the
    // register really did. They are separate because they disagree: an accepted "F" is ok but
    // Refused, and NoAnswer stands beside both 0 and 1 executions. In these rows Refused always
    // goes with 0, and Gated with either.
    const struct {
        const char* name;
        const Fault& fault;
        int code;
        const char* data;
        CallFlags flags;
        bool ok;
        Outcome outcome;
        int executed;
    } cases[] = {
        {"a good answer", none, 90, "1", {}, true, Outcome::Accepted, 1},
        {"silence", silent, 90, "1", {}, false, Outcome::NoAnswer, 0},
        {"executed, answer lost", lost, 70, "2.00", {}, false, Outcome::NoAnswer, 1},
        {"NAK", nak, 90, "1", {}, false, Outcome::NoAnswer, 0},
        {"damaged answer", damaged, 90, "1", {}, false, Outcome::NoAnswer, 1},
        {"result code F", refuseCash, 70, "2.00", {}, false, Outcome::Refused, 0},
        {"result code F taken by the caller", refuseCash, 70, "2.00", takeF, true, Outcome::Refused, 0},
        {"error number 82", zDue, 48, "1\b1", {}, false, Outcome::Refused, 0},
        {"command not allowed", notAllowed, 48, "1\b1", {}, false, Outcome::Refused, 0},
        {"wrong password", none, 48, "1\b9", {}, false, Outcome::Refused, 0},
        {"not in PC mode", notInPcMode, 48, "1\b1", {}, false, Outcome::Refused, 0},
        {"a query while not in PC mode", notInPcMode, 70, "0", {}, false, Outcome::Gated, 1},
        // Key 20 alone, as after a command that printed: the answer cannot tell, the register is
        // asked afterwards (the job runner's settlement).
        {"paper out before", paperOut, 48, "1\b1", {}, false, Outcome::Gated, 0},
        {"paper out before a cash movement", paperOut, 70, "2.00", {}, false, Outcome::Refused, 0},
        {"paper out after executing", paperOutAfter, 48, "1\b1", {}, false, Outcome::Gated, 1},
        {"paper out after a cash movement", paperOutAfter, 70, "2.00", {}, false, Outcome::Gated, 1},
        {"Z due found after a cash movement", zDue, 70, "2.00", {}, false, Outcome::Gated, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RestartRegister();
        // Set anew for each row because the link is new. Three silent attempts then take about 450
        // ms.
        link->Timings().readTimeoutMs = 150;
        c.fault(*emu);
        std::string error;
        FiscalPrinterStatus status;
        const bool ok = link->ExecuteCommand(*serial, Prepare(c.code, c.data), &status, error, c.flags);
        EXPECT_EQ(ok, c.ok) << error;
        EXPECT_EQ(Command(c.code).LastOutcome, c.outcome) << error;
        EXPECT_EQ(emu->ExecutedCount(c.code), c.executed);
    }
    // After Reset the object claims neither success nor refusal until an exchange has been judged.
    Command(90).Reset();
    EXPECT_EQ(Command(90).LastOutcome, ExchangeOutcome::NoAnswer);
}

// The 230 characters are accepted as input and fail only when the exchange is attempted; the
// second command fails because the port is taken. In both cases no byte left, so Refused is
// certain and NoAnswer would be too weak.
TEST_F(ExchangeTest, NothingSentIsRefused) {
    std::string error;
    ComandaDatecs& tooLong = Prepare(54, std::string(230, 'T'));
    EXPECT_FALSE(link->ExecuteCommand(*serial, tooLong, nullptr, error));
    EXPECT_EQ(tooLong.LastOutcome, ExchangeOutcome::Refused);
    ComandaDatecs& diag = Prepare(90, "1");
    EXPECT_FALSE(link->ExecuteCommandOnConfiguredPort(diag, nullptr, error)) << "our own port holds it";
    EXPECT_EQ(diag.LastOutcome, ExchangeOutcome::Refused);
    EXPECT_TRUE(emu->Received().empty());
}

// The readiness check reads the last status while another thread holds the link for a long
// exchange.
TEST_F(ExchangeTest, LastStatusBytesAreReadableWhileTheLinkIsHeld) {
    // Empty until the first answer has come in, so a reader must expect either no bytes or six.
    EXPECT_EQ(link->LastStatusBytes(), "");
    std::string error;
    ASSERT_TRUE(Execute(90, "1", error)) << error;
    const std::string first = link->LastStatusBytes();
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first, Command(90).StatusBytes);

    // The paper state changes so that the next answer has different bytes, and three seconds of
    // SYN keep that exchange open long enough to look at the link from here.
    emu->SetPaperOut(true);
    emu->SetSynKeepAlive(20ms, 3s);
    std::atomic<bool> holding = false;
    bool ok = false;
    std::thread busy([&] {
        std::lock_guard hold(link->Lock());
        holding = true;
        ok = Execute(90, "1", error);
    });
    // Frame 1 was the exchange above, so the second one shows that the other thread has sent its
    // command and is waiting.
    ASSERT_TRUE(emu->WaitForFrames(2, 5s));
    while (!holding) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(link->Lock().try_lock());
    // Still the old bytes: the value changes when an answer arrives, not when an exchange begins,
    // and reading it does not wait for the lock.
    EXPECT_EQ(link->LastStatusBytes(), first);
    busy.join();
    ASSERT_TRUE(ok) << error;
    const std::string paperOut = link->LastStatusBytes();
    ASSERT_EQ(paperOut.size(), 6u);
    // Key 20 is bit 0 of byte 2, the same key that IsSet(20) asks for in the other tests.
    EXPECT_NE(paperOut[2] & 0x01, 0) << "key 20 of the newest answer";
    EXPECT_EQ(paperOut, Command(90).StatusBytes);

    emu->SetSilent(-1);
    link->Timings().readTimeoutMs = 50;
    EXPECT_FALSE(Execute(90, "1", error));
    EXPECT_EQ(link->LastStatusBytes(), paperOut) << "an exchange without an answer changes nothing";
}
}  // namespace
}  // namespace tambo::devicelink
