// The emulator's side of the line: frames, repeats, faults, disconnection, pacing, the CLI.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "emulator/pseudo_terminal.h"
#include "emulator/request_reader.h"
#include "emulator_support.h"

namespace tambo::emulator::testing {
namespace {

// The empty subclasses only give the tests separate suite names to filter by; each test still gets
// its own emulator from the fixture's SetUp.
class EmulatorProtocol : public EmulatorFixture {};
class EmulatorFaults : public EmulatorFixture {};
class EmulatorLink : public EmulatorFixture {};

TEST_F(EmulatorProtocol, DiagnosticsAnswerCarriesFiveValuesAndNormalStatus) {
    // Read before the exchange, because NextSequence moves m_sequence on as soon as the frame is
    // built.
    const int sequence = m_sequence;
    const Answer answer = Exchange(90, "1");
    ASSERT_TRUE(answer.decoded) << answer.error;
    // SEQ and CMD echo the request; LEN is 20h plus the bytes from LEN to POST_AMBLE.
    EXPECT_EQ(static_cast<unsigned char>(answer.raw[2]), sequence);
    EXPECT_EQ(answer.raw[3], 90);
    // The preamble sits at index 0 and LEN at index 1, so the index of POST_AMBLE is also the
    // number of bytes from LEN up to and including it. With POST_AMBLE at index 30, LEN must be 32
    // + 30 = 62. The cast keeps values above 127 from turning negative where char is signed.
    const size_t postAmble = answer.raw.rfind(devicelink::kPostAmble);
    EXPECT_EQ(static_cast<unsigned char>(answer.raw[1]), 0x20 + postAmble);

    ASSERT_EQ(answer.values.size(), 5u) << answer.data;
    const std::string& firmware = answer.values[0];
    const size_t blank = firmware.find(' ');
    ASSERT_NE(blank, std::string::npos) << firmware;
    EXPECT_GT(blank, 0u);
    EXPECT_NE(firmware.find_first_of("0123456789", blank), std::string::npos) << "a date after the model";
    const std::string& serial = answer.values[4];
    EXPECT_EQ(serial.substr(0, 2), "DY");
    EXPECT_GT(serial.size(), 2u);
    EXPECT_EQ(serial.find_first_not_of("0123456789", 2), std::string::npos) << serial;
    EXPECT_FALSE(answer.values[1].empty());
    EXPECT_FALSE(answer.values[3].empty());

    // Key numbers 7, 17, 27, 37, 47 and 57: the top bit is set in each of the six status bytes.
    for (int byte = 0; byte < 6; ++byte) {
        EXPECT_TRUE(answer.Key(byte * 10 + 7)) << "bit 7 of byte " << byte;
    }
    for (int key : {26, 53, 54, 55}) {
        EXPECT_TRUE(answer.Key(key)) << key;
    }
    for (int key : {0, 1, 5, 10, 11, 20, 23, 25}) {
        EXPECT_FALSE(answer.Key(key)) << key;
    }
    // Zero is a real reading here; an answer without a status would give -1.
    EXPECT_EQ(answer.ErrorNumber(), 0);
}

TEST_F(EmulatorProtocol, UnknownCommandsAreRefusedWithoutExecution) {
    // A snapshot to compare with afterwards: a refused command must not advance the document
    // count.
    const RegisterState before = m_emulator->State();
    for (int code : {11, 106}) {
        const Answer answer = Exchange(code, "1");
        ASSERT_TRUE(answer.decoded) << code << ": " << answer.error;
        // The refusal comes as a well-formed frame with keys 1 and 5 set and no data, unlike a
        // malformed frame, which gets a bare NAK.
        EXPECT_TRUE(answer.Key(1)) << code;
        EXPECT_TRUE(answer.Key(5)) << code;
        EXPECT_TRUE(answer.data.empty()) << code;
    }
    EXPECT_EQ(m_emulator->State().documents, before.documents);
    EXPECT_TRUE(m_emulator->Ledger().empty());
}

TEST_F(EmulatorProtocol, MalformedRequestsAreAnsweredWithNak) {
    const std::string good = RequestFrame(90, "0", 40);
    std::string badChecksum = good;
    // Counting from the end, the terminator is the last byte and the four checksum bytes stand
    // before it, so size - 2 is the last checksum byte. Swapping '0' for '1', and anything else
    // for '0', makes sure the byte really changes.
    badChecksum[badChecksum.size() - 2] = badChecksum[badChecksum.size() - 2] == '0' ? '1' : '0';
    std::string badPostAmble = good;
    // One terminator and four checksum bytes follow POST_AMBLE, which puts it at size - 6.
    badPostAmble[badPostAmble.size() - 6] = 'X';
    std::string badTerminator = good;
    badTerminator.back() = 'Z';
    // Each case breaks one thing. The smallest LEN is 24h, since LEN, SEQ, CMD and POST_AMBLE are
    // four bytes counted from 20h; the last case carries 10h.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"checksum", badChecksum},
        {"post-amble", badPostAmble},
        {"terminator", badTerminator},
        {"LEN below 24h", std::string("\x01\x10\x26\x5A", 4)},
    };
    int expectedBad = 0;
    for (const auto& c : cases) {
        m_port->Write(c.bytes);
        EXPECT_EQ(m_port->ReadAnswer(), std::string(1, devicelink::kNak)) << c.name;
        // The counter must rise by exactly one per case. A broken frame whose remains were refused
        // a second time would show up here as an extra bad frame.
        EXPECT_EQ(m_emulator->BadFrames(), ++expectedBad) << c.name;
    }
    // Refused bytes never reach the list of received requests, and the good exchange that follows
    // shows that nothing of them is left in the reader.
    EXPECT_TRUE(m_emulator->Received().empty());
    EXPECT_TRUE(Exchange(90, "0").decoded);
}

TEST_F(EmulatorProtocol, FrameThatStopsArrivingIsRefusedAfterThePause) {
    const std::string frame = RequestFrame(90, "0", 40);
    const auto start = SteadyClock::now();
    // Five bytes are too few for a whole frame, so the reader can only wait for more until its
    // pause runs out.
    m_port->Write(std::string_view(frame).substr(0, 5));
    EXPECT_EQ(m_port->ReadAnswer(), std::string(1, devicelink::kNak));
    // Only the lower bound is checked here; the upper one is ReadAnswer's own time-out. A NAK sent
    // sooner would mean that the reader gives up on frames that are merely slow.
    EXPECT_GE(SteadyClock::now() - start, RequestReader::kInterByteTimeout);
    // The five bytes must have been dropped with the NAK, or they would be glued to the front of
    // this frame.
    EXPECT_TRUE(Exchange(90, "0").decoded);
}

TEST_F(EmulatorProtocol, NoiseBetweenFramesNeverStopsTheRegister) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(20240305);
    std::string noise;
    for (int i = 0; i < 4096; ++i) {
        noise += static_cast<char>(random() & 0xFF);
    }
    m_port->Write(noise);
    // Let the emulator finish with the noise: it answers nothing or NAKs, then falls quiet.
    while (!m_port->ReadAnswer(devicelink::kTerminator, 2 * RequestReader::kInterByteTimeout).empty()) {
    }
    // The loop above waits for two pauses of silence, long enough for a half frame at the end of
    // the noise to be refused. A NAK still on its way would be read as the answer to this request.
    const Answer answer = Exchange(90, "0");
    ASSERT_TRUE(answer.decoded) << answer.error;
    EXPECT_EQ(answer.values.size(), 5u);
}

TEST_F(EmulatorProtocol, RepeatedFrameGetsTheSameAnswerAndPrintsOnce) {
    // The sale in the receipt below names article 1, so the article has to be programmed first.
    ProgramArticle(1, "PAINE", 1);
    const std::vector<std::pair<int, std::string>> receipt = {
        {48, "1,1"}, {58, "+1*2.000,0@4.50$0"}, {53, "\t3,20.00"}, {56, ""}};
    for (const auto& [command, data] : receipt) {
        // The frame is built once and written twice, which keeps the sequence number the same;
        // calling Exchange twice would take two numbers and run the command twice.
        const std::string frame = RequestFrame(command, data, NextSequence());
        m_port->Write(frame);
        const std::string first = m_port->ReadAnswer();
        m_port->Write(frame);
        const std::string second = m_port->ReadAnswer();
        ASSERT_TRUE(DecodeAnswer(first).decoded) << command;
        // Compared as raw bytes: the repeat is the remembered answer itself, down to sequence
        // number and checksum.
        EXPECT_EQ(first, second) << command;
    }
    const auto received = m_emulator->Received();
    ASSERT_EQ(received.size(), 1 + 2 * receipt.size());  // the article programming first
    for (size_t i = 0; i < receipt.size(); ++i) {
        // After the article programming at index 0 the frames come in pairs: step 0 is at 1 and 2,
        // step 3 at 7 and 8, which makes nine in all.
        const ReceivedFrame& original = received[1 + 2 * i];
        const ReceivedFrame& repeat = received[2 + 2 * i];
        EXPECT_FALSE(original.repeated);
        EXPECT_TRUE(repeat.repeated);
        EXPECT_EQ(repeat.sequence, original.sequence);
        EXPECT_EQ(repeat.command, receipt[i].first);
        EXPECT_EQ(repeat.data, receipt[i].second);
    }
    const auto ledger = m_emulator->Ledger();
    // The closing command was sent twice as well, yet only one receipt may be in the ledger, for 2
    // x 4.50 = 9.00. A repeated sale that ran again would double the total.
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0].kind, "fiscal");
    EXPECT_EQ(ledger[0].total, (Money::Parse("4.50").value() * Money::FromUnits(2)).ToFixed2());
    EXPECT_EQ(m_emulator->State().fiscalReceipts, 1);
}

// A register knows a repeat by the sequence number alone: whatever the frame carries, it gets
// the previous answer and nothing runs.
TEST_F(EmulatorProtocol, SameSequenceIsARepeatWhateverTheFrame) {
    const int sequence = NextSequence();
    const Answer cashIn = SendFrame(RequestFrame(70, "5.00", sequence));
    ASSERT_TRUE(cashIn.decoded) << cashIn.error;
    // The first frame differs in its command, the second only in its data. Both reuse the number
    // of the cash movement, so both must get its answer back.
    for (const auto& [command, data] : std::vector<std::pair<int, std::string>>{{97, ""}, {70, "7.00"}}) {
        SCOPED_TRACE(command);
        const Answer other = SendFrame(RequestFrame(command, data, sequence));
        EXPECT_EQ(other.raw, cashIn.raw) << "answered from memory";
        EXPECT_TRUE(m_emulator->Received().back().repeated);
        EXPECT_FALSE(m_emulator->Received().back().executed);
        // The remembered answer has 70 in its CMD byte. For request 97 the mismatch is visible to
        // a driver; for the 7.00 movement nothing in the frame shows that the answer belongs to
        // the 5.00 one, and this is what the flag marks.
        EXPECT_EQ(m_emulator->Received().back().answeredForAnother, command == 70)
            << "a driver tells another command's answer by its CMD, not another cash movement's";
    }
    EXPECT_EQ(m_emulator->ExecutedCount(70), 1);
    EXPECT_EQ(m_emulator->ExecutedCount(97), 0);
    EXPECT_EQ(m_emulator->Ledger().size(), 1u);

    // A fresh sequence number is enough to get commands executed again.
    const Answer next = Exchange(97, "");
    EXPECT_EQ(next.raw[3], 97);
    EXPECT_TRUE(m_emulator->Received().back().executed);
    EXPECT_EQ(m_emulator->ExecutedCount(97), 1);
}

TEST_F(EmulatorProtocol, WaitForFramesFollowsTheRequestsAndClearReceivedForgetsThem) {
    bool waited = false;
    // The wait runs beside the exchanges, so it has to notice frames that arrive after it began.
    // `waited` is a plain bool because it is read only after the join.
    std::thread waiter([&] { waited = m_emulator->WaitForFrames(3, kAnswerTimeout); });
    for (int code : {90, 97, 62}) {
        ASSERT_TRUE(Exchange(code, "").decoded) << code;
    }
    waiter.join();
    EXPECT_TRUE(waited);
    const auto received = m_emulator->Received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].command, 90);
    EXPECT_EQ(received[2].command, 62);
    EXPECT_LE(received[0].at, received[1].at);
    EXPECT_LE(received[1].at, received[2].at);
    // Holds without a wrap, because the fixture starts at the first sequence number.
    EXPECT_EQ(received[1].sequence, received[0].sequence + 1);

    m_emulator->ClearReceived();
    EXPECT_TRUE(m_emulator->Received().empty());
    // The three earlier frames no longer count after the clearing, so this wait has to run out.
    EXPECT_FALSE(m_emulator->WaitForFrames(1, 50ms));
}

TEST_F(EmulatorFaults, SilentRequestsGetNoAnswer) {
    // A positive count wears off by itself after that many requests; -1 stays until SetSilent(0),
    // and three requests stand for it here.
    for (const int silent : {1, 2, -1}) {
        SCOPED_TRACE(silent);
        m_emulator->ClearReceived();
        m_emulator->SetSilent(silent);
        const int ignored = silent > 0 ? silent : 3;
        for (int i = 0; i < ignored; ++i) {
            m_port->Write(RequestFrame(90, "0", NextSequence()));
        }
        // All the silenced requests must have been taken in before silence is switched off. One
        // still on the line would be answered, and its answer would be read as that of the next
        // request.
        ASSERT_TRUE(m_emulator->WaitForFrames(static_cast<size_t>(ignored), kAnswerTimeout));
        if (silent < 0) {
            m_emulator->SetSilent(0);
        }
        // The first answer on the line belongs to the first request after the silence.
        const int sequence = m_sequence;
        const Answer answer = Exchange(97, "");
        ASSERT_TRUE(answer.decoded) << answer.error;
        EXPECT_EQ(static_cast<unsigned char>(answer.raw[2]), sequence);
        EXPECT_EQ(answer.raw[3], 97);
        // Silence suppresses the answer, not the record: the ignored requests are listed along
        // with the answered one.
        EXPECT_EQ(m_emulator->Received().size(), static_cast<size_t>(ignored) + 1);
    }
}

TEST_F(EmulatorFaults, NakRefusesWithoutExecuting) {
    m_emulator->SetNak(1);
    // Kept for sending twice under one sequence number. A request refused with NAK must not enter
    // the memory for repeats, or the second sending would be answered from there and the receipt
    // would stay closed.
    const std::string open = RequestFrame(48, "1,1", NextSequence());
    m_port->Write(open);
    EXPECT_EQ(m_port->ReadAnswer(), std::string(1, devicelink::kNak));
    EXPECT_FALSE(m_emulator->ReceiptOpen());
    // The driver sends the same frame again: now it is executed, not taken for a repeat.
    m_port->Write(open);
    const Answer answer = DecodeAnswer(m_port->ReadAnswer());
    ASSERT_TRUE(answer.decoded) << answer.error;
    EXPECT_TRUE(answer.Key(23));
    EXPECT_TRUE(m_emulator->ReceiptOpen());
}

TEST_F(EmulatorFaults, CorruptChecksumSpoilsOnlyTheNextAnswers) {
    m_emulator->SetCorruptChecksum(2);
    for (int i = 0; i < 2; ++i) {
        const Answer answer = Exchange(90, "0");
        EXPECT_FALSE(answer.decoded);
        // The text separates a wrong checksum from the other ways to fail; an answer that never
        // came would say "no terminator" instead.
        EXPECT_NE(answer.error.find("PRINTER BCC is wrong"), std::string::npos) << answer.error;
    }
    const Answer answer = Exchange(90, "0");
    EXPECT_TRUE(answer.decoded) << answer.error;
}

TEST_F(EmulatorFaults, SynKeepAliveComesBeforeTheAnswer) {
    const auto every = 20ms;
    const auto during = 200ms;
    m_emulator->SetSynKeepAlive(every, during);
    const auto start = SteadyClock::now();
    m_port->Write(RequestFrame(90, "0", NextSequence()));
    int syns = 0;
    const Answer answer = DecodeAnswer(m_port->ReadAnswer(devicelink::kTerminator, kAnswerTimeout, &syns));
    EXPECT_GE(SteadyClock::now() - start, during);
    ASSERT_TRUE(answer.decoded) << answer.error;
    // Dividing two durations gives a plain number: 200 ms / 20 ms = 10 SYN bytes. ReadAnswer drops
    // them from the answer, so the frame still decodes.
    EXPECT_EQ(syns, during / every);
    // Only that request waited.
    int later = 0;
    m_port->Write(RequestFrame(90, "0", NextSequence()));
    EXPECT_TRUE(DecodeAnswer(m_port->ReadAnswer(devicelink::kTerminator, kAnswerTimeout, &later)).decoded);
    EXPECT_EQ(later, 0);
}

TEST_F(EmulatorFaults, AnswerDelayHoldsEveryAnswer) {
    const auto delay = 150ms;
    m_emulator->SetAnswerDelay(delay);
    // Two rounds, because the delay stays on instead of wearing off after one answer.
    for (int i = 0; i < 2; ++i) {
        const auto start = SteadyClock::now();
        EXPECT_TRUE(Exchange(90, "0").decoded);
        EXPECT_GE(SteadyClock::now() - start, delay);
    }
}

TEST_F(EmulatorFaults, PaperOutRefusesPrintingCommands) {
    m_emulator->SetPaperOut(true);
    const Answer diagnostics = Exchange(90, "0");
    ASSERT_TRUE(diagnostics.decoded);
    // Diagnostics print nothing, so they are answered as usual and only report the missing paper
    // through key 20.
    EXPECT_TRUE(diagnostics.Key(20));
    const Answer open = Exchange(48, "1,1");
    ASSERT_TRUE(open.decoded);
    EXPECT_TRUE(open.Key(20));
    EXPECT_FALSE(open.Key(23));
    // Nothing but key 20, as when it printed and then ran out: only asking tells the two apart.
    EXPECT_FALSE(open.Key(11));
    EXPECT_FALSE(open.Key(5));
    const Answer status = Exchange(76, "");
    EXPECT_EQ(status.Value(0), "0") << "no receipt open";
    EXPECT_FALSE(m_emulator->ReceiptOpen());
    // An amount makes command 70 a cash movement, which prints and is refused with "F"; "0" only
    // asks for the sums.
    const Answer cashIn = Exchange(70, "10.00");
    EXPECT_EQ(cashIn.Value(0), "F");
    // A query prints nothing and is still answered.
    EXPECT_EQ(Exchange(70, "0").Value(0), "P");
    EXPECT_TRUE(m_emulator->Ledger().empty());

    m_emulator->SetPaperOut(false);
    // The same request now opens the receipt, so the earlier refusal left nothing behind that
    // blocks it.
    const Answer reopened = Exchange(48, "1,1");
    EXPECT_FALSE(reopened.Key(20));
    EXPECT_TRUE(reopened.Key(23));
}

TEST_F(EmulatorFaults, ZOverdueRefusesReceiptsWithErrorEightyTwoUntilTheZReport) {
    m_emulator->SetZOverdue(true);
    const Answer diagnostics = Exchange(90, "0");
    // Key 10 shows the overdue state on any answer, but the error number appears only when a
    // command is refused because of it.
    EXPECT_TRUE(diagnostics.Key(10));
    EXPECT_EQ(diagnostics.ErrorNumber(), 0);
    const Answer open = Exchange(48, "1,1");
    ASSERT_TRUE(open.decoded);
    EXPECT_TRUE(open.Key(10));
    EXPECT_EQ(open.ErrorNumber(), 82);
    EXPECT_FALSE(m_emulator->ReceiptOpen());

    // The Z report is what clears the state; the test never calls SetZOverdue(false).
    const Answer z = Exchange(69, "1N");
    EXPECT_EQ(z.ErrorNumber(), 0);
    const Answer reopened = Exchange(48, "1,1");
    EXPECT_FALSE(reopened.Key(10));
    EXPECT_TRUE(reopened.Key(23));
    EXPECT_TRUE(m_emulator->ReceiptOpen());
}

TEST_F(EmulatorFaults, ForcedResultCodeRefusesAndLeavesTheStateAlone) {
    // The forced code replaces the result of this command until an empty code removes it. Sending
    // the same article again afterwards shows that the request itself was acceptable.
    m_emulator->SetResultCode(107, "F");
    const Answer refused = Exchange(107, "PA7,1,SARE\n,1");
    EXPECT_EQ(refused.Value(0), "F");
    EXPECT_TRUE(m_emulator->State().articles.empty());
    m_emulator->SetResultCode(107, "");
    EXPECT_EQ(Exchange(107, "PA7,1,SARE\n,1").Value(0), "P");
    EXPECT_EQ(m_emulator->State().articles.count(7), 1u);
}

TEST_F(EmulatorFaults, ForcedErrorNumberRefusesButStillAnswers) {
    m_emulator->SetErrorNumber(70, 82);
    const Answer query = Exchange(70, "0");
    ASSERT_TRUE(query.decoded);
    EXPECT_EQ(query.ErrorNumber(), 82);
    // The forced number sits in the status bytes only: the query still brings its four values,
    // while the cash movement after it leaves no ledger entry.
    EXPECT_EQ(query.values.size(), 4u);
    const Answer cashIn = Exchange(70, "5.00");
    EXPECT_EQ(cashIn.ErrorNumber(), 82);
    EXPECT_TRUE(m_emulator->Ledger().empty());
    EXPECT_EQ(Exchange(90, "0").ErrorNumber(), 0) << "other commands are not touched";
    // Zero switches the forced error off for this command.
    m_emulator->SetErrorNumber(70, 0);
    const Answer again = Exchange(70, "5.00");
    EXPECT_EQ(again.ErrorNumber(), 0);
    EXPECT_EQ(again.Value(1), "5.00");
    EXPECT_EQ(m_emulator->Ledger().size(), 1u);
}

// One step of a fault case: a request with a new sequence number and what must come of it.
struct FaultStep {
    int command;
    std::string data;
    bool answered;  // a decodable frame comes back
    // Status keys that must be set, and below those that must be clear. Keys in neither list are
    // not checked; both lists are ignored when no answer is expected.
    std::vector<int> set;
    std::vector<int> clear;
    // Whether the command's execution count rises by one. It is independent of `answered`: a lost
    // answer is {false, true}, a refusal {true, false}.
    bool executed;
    // Runs just before the request is sent, to switch a fault on or off halfway through a case.
    std::function<void(Emulator&)> before = {};
    bool noise = false;  // instead of an answer, bytes of no frame
};

// `fault` is applied once to a new emulator, and the steps then run in order on it, so each step
// sees the receipt, paper and mode the earlier ones left.
struct FaultCase {
    const char* name;
    std::function<void(Emulator&)> fault;
    std::vector<FaultStep> steps;
};

TEST_F(EmulatorFaults, EachSwitchableFaultDoesWhatItSays) {
    const auto none = [](Emulator&) {};
    // In the paper case the opening receipt is the next print: it is executed (key 23) and reports
    // the paper gone (key 20) in the same answer. The text after it is not executed, and once the
    // paper is back the same text prints on the receipt that stayed open. In the password cases
    // only the number after the comma decides: "1,2" is refused by default, and "1,1" is refused
    // once the password is 4321.
    const FaultCase cases[] = {
        {"answer lost once",
         [](Emulator& e) { e.SetAnswerLost(1); },
         {{70, "5.00", false, {}, {}, true}, {70, "5.00", true, {}, {11}, true}}},
        {"answers lost twice",
         [](Emulator& e) { e.SetAnswerLost(2); },
         {{90, "0", false, {}, {}, true}, {97, "", false, {}, {}, true}, {90, "0", true, {}, {}, true}}},
        {"paper out after the next print",
         [](Emulator& e) { e.SetPaperOutAfterNextPrint(); },
         {{90, "0", true, {}, {20}, true},
          {48, "1,1", true, {20, 23}, {11}, true},
          {54, "TEXT", true, {20}, {11, 5}, false},
          {90, "0", true, {20}, {11}, true},
          {54, "TEXT", true, {23}, {20, 11}, true, [](Emulator& e) { e.SetPaperOut(false); }}}},
        {"not in PC mode (key 26 clear)",
         [](Emulator& e) { e.SetPrintingAllowed(false); },
         {{90, "0", true, {}, {26, 11}, true},
          {48, "1,1", true, {}, {26, 23, 11}, false},
          {70, "0", true, {}, {26, 11}, true},
          {48, "1,1", true, {26, 23}, {11}, true, [](Emulator& e) { e.SetPrintingAllowed(true); }},
          // Key 23 of the open receipt hides key 26: the refusal carries key 11 itself.
          {54, "TEXT", true, {23, 11, 5}, {26}, false, [](Emulator& e) { e.SetPrintingAllowed(false); }}}},
        {"command not allowed (key 11)",
         [](Emulator& e) { e.SetNotAllowed(70, true); },
         {{70, "5.00", true, {11, 5}, {}, false},
          {90, "0", true, {}, {11}, true},
          {70, "5.00", true, {}, {11}, true, [](Emulator& e) { e.SetNotAllowed(70, false); }}}},
        {"wrong operator password (key 16)",
         none,
         {{48, "1,2", true, {16, 5}, {23}, false}, {48, "1,1", true, {23}, {16}, true}}},
        {"another operator password",
         [](Emulator& e) { e.SetOperatorPassword("4321"); },
         {{48, "1,1", true, {16}, {23}, false}, {48, "1,4321", true, {23}, {16}, true}}},
        {"babble instead of an answer",
         [](Emulator& e) { e.SetBabble(10ms, 200ms); },
         {{70, "5.00", false, {}, {}, false, {}, true}, {70, "5.00", true, {}, {11}, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new emulator for each case, so that a fault or an open receipt cannot leak into the
        // next one.
        StartEmulator({});
        c.fault(*m_emulator);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const FaultStep& step = c.steps[i];
            SCOPED_TRACE(i);
            if (step.before) {
                step.before(*m_emulator);
            }
            // Taken before each step because the count adds up over the case; only the difference
            // belongs to this request.
            const int executedBefore = m_emulator->ExecutedCount(step.command);
            m_port->Write(RequestFrame(step.command, step.data, NextSequence()));
            // A step without an answer always uses up its whole time-out, so it gets one second
            // instead of three. The babble lasts 200 ms and fits well inside it.
            const std::string raw =
                m_port->ReadAnswer(devicelink::kTerminator, step.answered ? kAnswerTimeout : 1000ms);
            if (!step.answered) {
                EXPECT_EQ(raw.find(devicelink::kTerminator), std::string::npos);
                // A lost answer must leave nothing at all, while babble must leave something.
                EXPECT_EQ(raw.empty(), !step.noise) << raw.size();
                // Babble consists of 7Fh bytes alone. For an empty string the search finds nothing
                // either, so the check also holds for lost answers.
                EXPECT_EQ(raw.find_first_not_of('\x7F'), std::string::npos);
            } else {
                const Answer answer = DecodeAnswer(raw);
                ASSERT_TRUE(answer.decoded) << answer.error;
                for (int key : step.set) {
                    EXPECT_TRUE(answer.Key(key)) << "key " << key;
                }
                for (int key : step.clear) {
                    EXPECT_FALSE(answer.Key(key)) << "key " << key;
                }
            }
            EXPECT_EQ(m_emulator->ExecutedCount(step.command) - executedBefore, step.executed ? 1 : 0);
        }
    }
}

TEST_F(EmulatorFaults, LateAnswersHoldOnlyTheNextOnes) {
    m_emulator->SetLateAnswers(1500ms, 2);
    // The first read gives up at 1000 ms, before the answer is due at 1500 ms; the second read
    // then collects it. Unless it is read here, it would be taken for the answer to the following
    // request.
    for (int i = 0; i < 2; ++i) {
        m_port->Write(RequestFrame(90, "0", NextSequence()));
        EXPECT_TRUE(m_port->ReadAnswer(devicelink::kTerminator, 1000ms).empty()) << "not before its time";
        EXPECT_TRUE(DecodeAnswer(m_port->ReadAnswer()).decoded);
    }
    // The count of two is used up, so this answer has to come within the second that was too short
    // before.
    m_port->Write(RequestFrame(90, "0", NextSequence()));
    EXPECT_TRUE(DecodeAnswer(m_port->ReadAnswer(devicelink::kTerminator, 1000ms)).decoded);
}

TEST_F(EmulatorFaults, AnAnswerLostAfterExecutingIsGivenAgainToTheRepeat) {
    m_emulator->SetAnswerLost(1);
    const std::string frame = RequestFrame(70, "5.00", NextSequence());
    m_port->Write(frame);
    // The empty read also makes sure that whatever comes next was caused by the second write.
    EXPECT_TRUE(m_port->ReadAnswer(devicelink::kTerminator, 500ms).empty());
    m_port->Write(frame);
    const Answer answer = DecodeAnswer(m_port->ReadAnswer());
    ASSERT_TRUE(answer.decoded) << answer.error;
    EXPECT_EQ(answer.Value(0), "P");
    EXPECT_EQ(answer.Value(1), "5.00");
    EXPECT_TRUE(m_emulator->Received().back().repeated);
    // The cash was booked when the answer got lost. The repeat only fetches that answer, so count
    // and ledger stay at one.
    EXPECT_EQ(m_emulator->ExecutedCount(70), 1);
    EXPECT_EQ(m_emulator->Ledger().size(), 1u);
}

// Each fault of the soak mix, drawn with probability 1 for one request that opens a receipt.
TEST_F(EmulatorFaults, RandomFaultsOfEachKind) {
    // What the driver could observe of one request: the bytes, their decoding, the SYN bytes
    // before them and the time taken.
    struct Seen {
        std::string raw;
        Answer answer;
        int syns = 0;
        std::chrono::steady_clock::duration took{};
    };
    const struct {
        Fault fault;
        // A pointer to the member of RandomFaults to raise, so that one loop can switch on a
        // different fault for each row.
        double RandomFaults::*probability;
        // How often the request must have run. Faults of the answer alone (lost, late, bad
        // checksum) leave it at 1, refusals at 0.
        int executed;
        std::function<void(const Seen&)> check;
    } cases[] = {
        {Fault::Silence, &RandomFaults::silence, 0, [](const Seen& s) { EXPECT_TRUE(s.raw.empty()); }},
        {Fault::LostAnswer, &RandomFaults::lostAnswer, 1, [](const Seen& s) { EXPECT_TRUE(s.raw.empty()); }},
        {Fault::LateAnswer, &RandomFaults::lateAnswer, 1,
         [](const Seen& s) {
             EXPECT_TRUE(s.answer.decoded);
             // The lateBy set in the loop below.
             EXPECT_GE(s.took, 300ms);
         }},
        {Fault::Nak, &RandomFaults::nak, 0, [](const Seen& s) { EXPECT_TRUE(s.answer.Nak()); }},
        {Fault::SynBurst, &RandomFaults::synBurst, 1,
         [](const Seen& s) {
             EXPECT_TRUE(s.answer.decoded);
             // 100 ms of SYN bytes at one every 10 ms come to about ten; half of that is enough
             // here.
             EXPECT_GE(s.syns, 5);
         }},
        {Fault::BadChecksum, &RandomFaults::badChecksum, 1,
         [](const Seen& s) { EXPECT_NE(s.answer.error.find("PRINTER BCC is wrong"), std::string::npos); }},
        {Fault::PaperOutBefore, &RandomFaults::paperOutBefore, 0,
         [](const Seen& s) {
             EXPECT_TRUE(s.answer.Key(20));
             EXPECT_FALSE(s.answer.Key(11)) << "nothing says it was refused";
         }},
        {Fault::PaperOutAfter, &RandomFaults::paperOutAfter, 1,
         [](const Seen& s) {
             // The receipt was opened and printed before the paper ran out, so key 23 is set. With
             // the paper gone beforehand, only key 20 would be.
             EXPECT_TRUE(s.answer.Key(20));
             EXPECT_TRUE(s.answer.Key(23));
             EXPECT_FALSE(s.answer.Key(11));
         }},
        {Fault::NotAllowed, &RandomFaults::notAllowed, 0,
         [](const Seen& s) { EXPECT_TRUE(s.answer.Key(11)); }},
        {Fault::NotInPcMode, &RandomFaults::notInPcMode, 0,
         [](const Seen& s) {
             EXPECT_FALSE(s.answer.Key(26));
             EXPECT_FALSE(s.answer.Key(23));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        StartEmulator({});
        RandomFaults faults;
        // Only this fault can be drawn, and with probability 1 it is certain to hit the request.
        faults.*c.probability = 1.0;
        faults.lateBy = 300ms;
        faults.synEvery = 10ms;
        faults.synFor = 100ms;
        // With 2, the request right after the fault still reports key 20 and the one after that no
        // longer does, as the two exchanges at the end check.
        faults.paperBackAfter = 2;
        m_emulator->SetRandomFaults(faults);
        Seen seen;
        const auto start = SteadyClock::now();
        m_port->Write(RequestFrame(48, "1,1", NextSequence()));
        // One second outlasts the 300 ms of a late answer and the 100 ms of SYN bytes, so an empty
        // result means that no answer was sent.
        seen.raw = m_port->ReadAnswer(devicelink::kTerminator, 1000ms, &seen.syns);
        seen.took = SteadyClock::now() - start;
        seen.answer = DecodeAnswer(seen.raw);
        c.check(seen);
        EXPECT_EQ(m_emulator->ExecutedCount(48), c.executed);
        // The log must hold this one fault and nothing else, which also proves that a single draw
        // was made.
        EXPECT_EQ(m_emulator->FaultLog(), std::vector<Fault>{c.fault});
        // Without this the two exchanges below would draw the fault again. Clearing stops new
        // draws but does not bring the paper back at once.
        m_emulator->ClearRandomFaults();
        // The paper comes back by itself; everything else was for that request only.
        const bool paper = c.fault == Fault::PaperOutBefore || c.fault == Fault::PaperOutAfter;
        EXPECT_EQ(Exchange(90, "0").Key(20), paper);
        const Answer later = Exchange(90, "0");
        ASSERT_TRUE(later.decoded) << later.error;
        EXPECT_FALSE(later.Key(20));
        EXPECT_TRUE(later.Key(26));
    }
}

// The soak's unplugging: the answer of an executed request is cut, the register comes back on
// the same link and still knows the frame for a repeat.
TEST_F(EmulatorFaults, RandomDisconnectPlugsBackAndRemembersTheLastFrame) {
    RandomFaults faults;
    faults.disconnect = 1.0;
    faults.replugAfter = 100ms;
    m_emulator->SetRandomFaults(faults);
    const std::string frame = RequestFrame(70, "5.00", NextSequence());
    m_port->Write(frame);
    // The read ends at the hang-up, so the bytes have no terminator and do not decode.
    const std::string cut = m_port->ReadAnswer();
    EXPECT_FALSE(DecodeAnswer(cut).decoded);
    EXPECT_TRUE(m_port->WaitForHangUp(kAnswerTimeout));
    // Cleared before the register comes back, or the repeated frame would be cut off as well.
    m_emulator->ClearRandomFaults();
    ASSERT_TRUE(m_emulator->WaitUntilPlugged(5000ms));
    // A port that has hung up stays so, and its descriptor belongs to the pseudo-terminal that is
    // gone; the driver has to open the path again.
    m_port = std::make_unique<Port>(m_emulator->PortPath());
    ASSERT_TRUE(m_port->IsOpen());
    // The same bytes under the same number: the register must give the whole answer it could not
    // deliver, without booking the 5.00 a second time.
    const Answer repeat = SendFrame(frame);
    ASSERT_TRUE(repeat.decoded) << repeat.error;
    EXPECT_EQ(repeat.Value(1), "5.00");
    EXPECT_TRUE(m_emulator->Received().back().repeated);
    EXPECT_EQ(m_emulator->ExecutedCount(70), 1);
    EXPECT_EQ(m_emulator->Ledger().size(), 1u);
}

// Pseudo-terminal numbers are shared by every process: while the register is unplugged, the
// number it had may go to another test's register. The port path a driver was given must then
// lead nowhere, and after the replug back to this register, never to the other one.
TEST(EmulatorReplug, ThePortPathNeverLeadsToAPseudoTerminalThatTookTheOldNumber) {
    tambo::testing::TempDir dir;
    // Built without the fixture, which would put its own link path into the options and rule out
    // the second case.
    const struct {
        const char* name;
        std::filesystem::path link;
    } cases[] = {{"own link", dir / "ttyDAISY"}, {"no link asked for", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorOptions options;
        options.linkPath = c.link;
        Emulator emu(options);
        std::string error;
        ASSERT_TRUE(emu.Start(error)) << error;
        // Both are noted while the register is plugged in: the path is what a driver would keep
        // using, the slave path is the device whose number may be given away.
        const std::string path = emu.PortPath();
        const std::string oldSlave = emu.SlavePath();
        RandomFaults faults;
        faults.disconnect = 1.0;
        // Long enough to take the old number and try the path before the register comes back.
        faults.replugAfter = 1500ms;
        emu.SetRandomFaults(faults);
        const std::string frame = RequestFrame(70, "5.00", devicelink::kFirstSequence);
        {
            // The block closes the driver's end before the search below, since the old number
            // stays in use as long as that end is open.
            Port port(path);
            ASSERT_TRUE(port.IsOpen());
            port.Write(frame);
            port.ReadAnswer();
            ASSERT_TRUE(port.WaitForHangUp(kAnswerTimeout));
        }
        emu.ClearRandomFaults();
        // Take pseudo-terminals until one gets the old number, as another test would.
        std::vector<std::unique_ptr<PseudoTerminal>> others;
        bool tookOldNumber = false;
        for (int i = 0; i < 64 && !tookOldNumber; ++i) {
            // Kept open in the vector, because a closed pseudo-terminal would give its number back
            // and the next one could get it again. The search stops after 64; the test continues
            // either way, and the failure message says whether the number was taken.
            others.push_back(std::make_unique<PseudoTerminal>());
            ASSERT_TRUE(others.back()->Open(115200, error)) << error;
            tookOldNumber = others.back()->SlavePath() == oldSlave;
        }
        // Tried while the old number may belong to another terminal: a path that still named the
        // old device would open that one.
        EXPECT_FALSE(Port(path).IsOpen()) << "the port path leads somewhere while unplugged";
        ASSERT_TRUE(emu.WaitUntilPlugged(5000ms));
        Port port(path);
        ASSERT_TRUE(port.IsOpen());
        // An answer marked as a repeat can come only from the register that executed the frame,
        // which proves where the path leads now.
        port.Write(frame);
        const Answer repeat = DecodeAnswer(port.ReadAnswer());
        ASSERT_TRUE(repeat.decoded) << repeat.error << (tookOldNumber ? " (old number taken)" : "");
        EXPECT_TRUE(emu.Received().back().repeated);
        EXPECT_EQ(emu.ExecutedCount(70), 1);
    }
}

// The same seed and the same requests give the same faults; another seed gives others.
TEST(EmulatorRandomFaults, AreDeterministicForASeed) {
    // The probabilities add up to 0.9, which leaves room for requests without a fault; the last
    // two checks want both kinds among the 40. Disconnection is left alone, as one port has to
    // serve the whole run.
    RandomFaults faults;
    faults.silence = 0.1;
    faults.lostAnswer = 0.1;
    faults.lateAnswer = 0.1;
    faults.nak = 0.1;
    faults.synBurst = 0.1;
    faults.badChecksum = 0.1;
    faults.paperOutBefore = 0.1;
    faults.paperOutAfter = 0.1;
    faults.notAllowed = 0.05;
    faults.notInPcMode = 0.05;
    // Short times, so that late answers and SYN bursts end well within the 200 ms given to each
    // read.
    faults.lateBy = 20ms;
    faults.synEvery = 5ms;
    faults.synFor = 20ms;
    // Each run has its own folder, emulator and port, so the seed is the only thing that differs
    // between runs.
    const auto run = [&faults](std::uint32_t seed) {
        tambo::testing::TempDir dir;
        EmulatorOptions options;
        options.linkPath = dir / "ttyDAISY";
        Emulator emulator(options);
        std::string error;
        EXPECT_TRUE(emulator.Start(error)) << error;
        RandomFaults seeded = faults;
        seeded.seed = seed;
        emulator.SetRandomFaults(seeded);
        Port port(emulator.PortPath());
        for (int i = 0; i < 40; ++i) {
            // Numbers 38 to 77, each used once, so that no request is taken for a repeat.
            port.Write(RequestFrame(90, "0", 38 + i));
            // The answer itself does not matter. Reading it keeps the requests one after another,
            // and a missing one costs 200 ms.
            port.ReadAnswer(devicelink::kTerminator, 200ms);
        }
        return emulator.FaultLog();
    };
    const std::vector<Fault> first = run(7);
    // One entry per request: those without a fault are logged as Fault::None, so two logs can be
    // compared position by position.
    ASSERT_EQ(first.size(), 40u);
    EXPECT_EQ(run(7), first);
    EXPECT_NE(run(8), first);
    EXPECT_GT(std::count(first.begin(), first.end(), Fault::None), 0);
    EXPECT_LT(std::count(first.begin(), first.end(), Fault::None), 40);
}

TEST_F(EmulatorLink, DisconnectNowHangsUpTheSlave) {
    ASSERT_TRUE(Exchange(90, "0").decoded);
    m_emulator->DisconnectNow();
    EXPECT_FALSE(m_emulator->Running());
    EXPECT_TRUE(m_port->WaitForHangUp(kAnswerTimeout));
}

TEST_F(EmulatorLink, DisconnectMidAnswerCutsTheAnswerAndHangsUp) {
    // A complete answer to the same request, as the measure for the cut one.
    const std::string full = Exchange(90, "0").raw;
    m_emulator->DisconnectMidAnswer();
    m_port->Write(RequestFrame(90, "0", NextSequence()));
    const std::string cut = m_port->ReadAnswer();
    ASSERT_GT(cut.size(), 4u);
    // At most half of the answer plus one byte may arrive: of 60 bytes, no more than 31.
    EXPECT_LE(cut.size(), full.size() / 2 + 1);
    EXPECT_EQ(cut[0], devicelink::kPreamble);
    // Compared from CMD at index 3, because SEQ at index 2 differs between the two requests. The
    // size check above guarantees that there is something to compare.
    EXPECT_EQ(cut.substr(3), full.substr(3, cut.size() - 3));
    EXPECT_TRUE(m_port->WaitForHangUp(kAnswerTimeout));
    EXPECT_FALSE(m_emulator->Running());
}

TEST_F(EmulatorLink, SurvivesTheDriverClosingAndReopeningThePort) {
    for (int round = 0; round < 3; ++round) {
        m_port = std::make_unique<Port>(m_emulator->PortPath());
        ASSERT_TRUE(m_port->IsOpen());
        // The sequence numbers run on across the reopened ports, so each answer is a fresh one and
        // not a remembered one.
        const Answer answer = Exchange(90, "0");
        EXPECT_TRUE(answer.decoded) << round << ": " << answer.error;
    }
}

TEST_F(EmulatorLink, StopReturnsPromptlyDuringALongAnswerAndRemovesTheLink) {
    m_emulator->SetAnswerDelay(30s);
    m_port->Write(RequestFrame(90, "0", NextSequence()));
    // Ensures that Stop comes while the answer is being held back; called earlier, it might find
    // the emulator idle and prove nothing.
    ASSERT_TRUE(m_emulator->WaitForFrames(1, kAnswerTimeout));
    const auto start = SteadyClock::now();
    m_emulator->Stop();
    // Far below the 30 s delay, so Stop must break into the wait instead of sitting it out.
    EXPECT_LT(SteadyClock::now() - start, 2s);
    std::error_code ec;
    // symlink_status looks at the link itself. Following it would report a dangling link as
    // missing, although it still lay in the folder.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(m_dir / "ttyDAISY", ec)));
    EXPECT_TRUE(m_port->WaitForHangUp(kAnswerTimeout));
}

TEST_F(EmulatorLink, WireTimeLastsAsLongAsTheLine) {
    constexpr int kBaud = 9600;
    EmulatorOptions options;
    options.baudRate = kBaud;
    options.wireTime = true;
    StartEmulator(options);
    // Each exchange lasts at least as long as its bytes take at 10 bits a byte.
    for (int i = 0; i < 3; ++i) {
        const std::string frame = RequestFrame(90, "0", NextSequence());
        const auto start = SteadyClock::now();
        const Answer answer = SendFrame(frame);
        const auto elapsed = SteadyClock::now() - start;
        ASSERT_TRUE(answer.decoded) << answer.error;
        // Request and answer both count, since the exchange covers both directions. For 60 bytes
        // this is 60 x 10 x 1000000 / 9600 = 62500 microseconds. Dividing last keeps the fraction
        // of a millisecond.
        const auto onTheLine =
            std::chrono::microseconds((frame.size() + answer.raw.size()) * 10 * 1000000 / kBaud);
        EXPECT_GE(elapsed, onTheLine);
        // The second on top allows for a busy machine while still catching a line that is far too
        // slow.
        EXPECT_LT(elapsed, onTheLine + 1s);
    }
}

TEST(EmulatorCli, ServesOnTheLinkUntilTerminated) {
    tambo::testing::TempDir dir;
    const auto link = dir / "ttyCLI";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child sends its output into the pipe and becomes the program. If exec fails it leaves
    // through _exit, so the copied test process does not go on running tests.
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(TAMBO_EMULATOR_CLI, TAMBO_EMULATOR_CLI, "--link", link.c_str(), "--baud", "115200",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The program names the port on its first line once it is ready.
    std::string line;
    // Bounds the wait for a program that starts but never prints its line.
    const auto deadline = SteadyClock::now() + 10s;
    while (line.find('\n') == std::string::npos && SteadyClock::now() < deadline) {
        pollfd fd{out[0], POLLIN, 0};
        // Waits in slices of 100 ms, so that the deadline is looked at even when nothing arrives.
        if (::poll(&fd, 1, 100) > 0) {
            char buffer[256];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            // End of file means that the child is gone. It can be seen only because the parent
            // closed its own write end above; otherwise the pipe would stay open.
            if (n <= 0) {
                break;
            }
            line.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(out[0]);
    // Only the start of the line is compared, so more text may follow the path. An empty line
    // fails here.
    EXPECT_EQ(line.substr(0, link.string().size()), link.string()) << line;
    {
        Port port(link.string());
        ASSERT_TRUE(port.IsOpen());
        port.Write(RequestFrame(90, "0", 38));
        const Answer answer = DecodeAnswer(port.ReadAnswer());
        EXPECT_TRUE(answer.decoded) << answer.error;
        EXPECT_EQ(answer.values.size(), 5u);
    }
    // The program has to handle the signal and leave by itself: ended by the signal, it would fail
    // WIFEXITED. waitpid also collects the child, so none is left behind.
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::error_code ec;
    // A regular exit includes removing the link, checked without following it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link, ec)));
}

}  // namespace
}  // namespace tambo::emulator::testing
