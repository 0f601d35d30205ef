// The emulator's side of the line: frames, repeats, faults, disconnection, pacing, the CLI.
#include <signal.h>
#include <sys/wait.h>

#include <random>
#include <thread>

#include "emulator/request_reader.h"
#include "emulator_support.h"

namespace tambo::emulator::testing {
namespace {

class EmulatorProtocol : public EmulatorFixture {};
class EmulatorFaults : public EmulatorFixture {};
class EmulatorLink : public EmulatorFixture {};

TEST_F(EmulatorProtocol, DiagnosticsAnswerCarriesFiveValuesAndNormalStatus) {
    const int sequence = m_sequence;
    const Answer answer = Exchange(90, "1");
    ASSERT_TRUE(answer.decoded) << answer.error;
    // SEQ and CMD echo the request; LEN is 20h plus the bytes from LEN to POST_AMBLE.
    EXPECT_EQ(static_cast<unsigned char>(answer.raw[2]), sequence);
    EXPECT_EQ(answer.raw[3], 90);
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

    for (int byte = 0; byte < 6; ++byte) {
        EXPECT_TRUE(answer.Key(byte * 10 + 7)) << "bit 7 of byte " << byte;
    }
    for (int key : {26, 53, 54, 55}) {
        EXPECT_TRUE(answer.Key(key)) << key;
    }
    for (int key : {0, 1, 5, 10, 11, 20, 23, 25}) {
        EXPECT_FALSE(answer.Key(key)) << key;
    }
    EXPECT_EQ(answer.ErrorNumber(), 0);
}

TEST_F(EmulatorProtocol, UnknownCommandsAreRefusedWithoutExecution) {
    const RegisterState before = m_emulator->State();
    for (int code : {11, 49, 202, 255}) {
        const Answer answer = Exchange(code, "1");
        ASSERT_TRUE(answer.decoded) << code << ": " << answer.error;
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
    badChecksum[badChecksum.size() - 2] = badChecksum[badChecksum.size() - 2] == '0' ? '1' : '0';
    std::string badPostAmble = good;
    badPostAmble[badPostAmble.size() - 6] = 'X';
    std::string badTerminator = good;
    badTerminator.back() = 'Z';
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
        EXPECT_EQ(m_emulator->BadFrames(), ++expectedBad) << c.name;
    }
    EXPECT_TRUE(m_emulator->Received().empty());
    EXPECT_TRUE(Exchange(90, "0").decoded);
}

TEST_F(EmulatorProtocol, FrameThatStopsArrivingIsRefusedAfterThePause) {
    const std::string frame = RequestFrame(90, "0", 40);
    const auto start = SteadyClock::now();
    m_port->Write(std::string_view(frame).substr(0, 5));
    EXPECT_EQ(m_port->ReadAnswer(), std::string(1, devicelink::kNak));
    EXPECT_GE(SteadyClock::now() - start, RequestReader::kInterByteTimeout);
    EXPECT_TRUE(Exchange(90, "0").decoded);
}

TEST_F(EmulatorProtocol, NoiseBetweenFramesNeverStopsTheRegister) {
    std::mt19937 random(20240305);
    std::string noise;
    for (int i = 0; i < 4096; ++i) {
        noise += static_cast<char>(random() & 0xFF);
    }
    m_port->Write(noise);
    // Let the emulator finish with the noise: it answers nothing or NAKs, then falls quiet.
    while (!m_port->ReadAnswer(devicelink::kTerminator, 2 * RequestReader::kInterByteTimeout).empty()) {
    }
    const Answer answer = Exchange(90, "0");
    ASSERT_TRUE(answer.decoded) << answer.error;
    EXPECT_EQ(answer.values.size(), 5u);
}

TEST_F(EmulatorProtocol, RepeatedFrameGetsTheSameAnswerAndPrintsOnce) {
    ProgramArticle(1, "PAINE", 1);
    const std::vector<std::pair<int, std::string>> receipt = {
        {48, "1,1"}, {58, "+1*2.000,0@4.50$0"}, {53, "\t3,20.00"}, {56, ""}};
    for (const auto& [command, data] : receipt) {
        const std::string frame = RequestFrame(command, data, NextSequence());
        m_port->Write(frame);
        const std::string first = m_port->ReadAnswer();
        m_port->Write(frame);
        const std::string second = m_port->ReadAnswer();
        ASSERT_TRUE(DecodeAnswer(first).decoded) << command;
        EXPECT_EQ(first, second) << command;
    }
    const auto received = m_emulator->Received();
    ASSERT_EQ(received.size(), 1 + 2 * receipt.size());  // the article programming first
    for (size_t i = 0; i < receipt.size(); ++i) {
        const ReceivedFrame& original = received[1 + 2 * i];
        const ReceivedFrame& repeat = received[2 + 2 * i];
        EXPECT_FALSE(original.repeated);
        EXPECT_TRUE(repeat.repeated);
        EXPECT_EQ(repeat.sequence, original.sequence);
        EXPECT_EQ(repeat.command, receipt[i].first);
        EXPECT_EQ(repeat.data, receipt[i].second);
    }
    const auto ledger = m_emulator->Ledger();
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0].kind, "fiscal");
    EXPECT_EQ(ledger[0].total, (Money::Parse("4.50").value() * Money::FromUnits(2)).ToFixed2());
    EXPECT_EQ(m_emulator->State().fiscalReceipts, 1);
}

TEST_F(EmulatorProtocol, SameSequenceWithAnotherCommandIsExecuted) {
    const int sequence = NextSequence();
    const Answer diagnostics = SendFrame(RequestFrame(90, "0", sequence));
    const Answer rates = SendFrame(RequestFrame(97, "", sequence));
    ASSERT_TRUE(rates.decoded);
    EXPECT_EQ(rates.raw[3], 97);
    EXPECT_NE(rates.data, diagnostics.data);
    EXPECT_FALSE(m_emulator->Received().back().repeated);
}

TEST_F(EmulatorProtocol, WaitForFramesFollowsTheRequestsAndClearReceivedForgetsThem) {
    bool waited = false;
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
    EXPECT_EQ(received[1].sequence, received[0].sequence + 1);

    m_emulator->ClearReceived();
    EXPECT_TRUE(m_emulator->Received().empty());
    EXPECT_FALSE(m_emulator->WaitForFrames(1, 50ms));
}

TEST_F(EmulatorFaults, SilentRequestsGetNoAnswer) {
    for (const int silent : {1, 2, -1}) {
        SCOPED_TRACE(silent);
        m_emulator->ClearReceived();
        m_emulator->SetSilent(silent);
        const int ignored = silent > 0 ? silent : 3;
        for (int i = 0; i < ignored; ++i) {
            m_port->Write(RequestFrame(90, "0", NextSequence()));
        }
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
        EXPECT_EQ(m_emulator->Received().size(), static_cast<size_t>(ignored) + 1);
    }
}

TEST_F(EmulatorFaults, NakRefusesWithoutExecuting) {
    m_emulator->SetNak(1);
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
    EXPECT_TRUE(diagnostics.Key(20));
    const Answer open = Exchange(48, "1,1");
    ASSERT_TRUE(open.decoded);
    EXPECT_TRUE(open.Key(20));
    EXPECT_FALSE(open.Key(23));
    EXPECT_FALSE(m_emulator->ReceiptOpen());
    const Answer cashIn = Exchange(70, "10.00");
    EXPECT_EQ(cashIn.Value(0), "F");
    // A query prints nothing and is still answered.
    EXPECT_EQ(Exchange(70, "0").Value(0), "P");
    EXPECT_TRUE(m_emulator->Ledger().empty());

    m_emulator->SetPaperOut(false);
    const Answer reopened = Exchange(48, "1,1");
    EXPECT_FALSE(reopened.Key(20));
    EXPECT_TRUE(reopened.Key(23));
}

TEST_F(EmulatorFaults, ZOverdueRefusesReceiptsWithErrorEightyTwoUntilTheZReport) {
    m_emulator->SetZOverdue(true);
    const Answer diagnostics = Exchange(90, "0");
    EXPECT_TRUE(diagnostics.Key(10));
    EXPECT_EQ(diagnostics.ErrorNumber(), 0);
    const Answer open = Exchange(48, "1,1");
    ASSERT_TRUE(open.decoded);
    EXPECT_TRUE(open.Key(10));
    EXPECT_EQ(open.ErrorNumber(), 82);
    EXPECT_FALSE(m_emulator->ReceiptOpen());

    const Answer z = Exchange(69, "1N");
    EXPECT_EQ(z.ErrorNumber(), 0);
    const Answer reopened = Exchange(48, "1,1");
    EXPECT_FALSE(reopened.Key(10));
    EXPECT_TRUE(reopened.Key(23));
    EXPECT_TRUE(m_emulator->ReceiptOpen());
}

TEST_F(EmulatorFaults, ForcedResultCodeRefusesAndLeavesTheStateAlone) {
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
    EXPECT_EQ(query.values.size(), 4u);
    const Answer cashIn = Exchange(70, "5.00");
    EXPECT_EQ(cashIn.ErrorNumber(), 82);
    EXPECT_TRUE(m_emulator->Ledger().empty());
    EXPECT_EQ(Exchange(90, "0").ErrorNumber(), 0) << "other commands are not touched";
    m_emulator->SetErrorNumber(70, 0);
    const Answer again = Exchange(70, "5.00");
    EXPECT_EQ(again.ErrorNumber(), 0);
    EXPECT_EQ(again.Value(1), "5.00");
    EXPECT_EQ(m_emulator->Ledger().size(), 1u);
}

TEST_F(EmulatorLink, DisconnectNowHangsUpTheSlave) {
    ASSERT_TRUE(Exchange(90, "0").decoded);
    m_emulator->DisconnectNow();
    EXPECT_FALSE(m_emulator->Running());
    EXPECT_TRUE(m_port->WaitForHangUp(kAnswerTimeout));
}

TEST_F(EmulatorLink, DisconnectMidAnswerCutsTheAnswerAndHangsUp) {
    const std::string full = Exchange(90, "0").raw;
    m_emulator->DisconnectMidAnswer();
    m_port->Write(RequestFrame(90, "0", NextSequence()));
    const std::string cut = m_port->ReadAnswer();
    ASSERT_GT(cut.size(), 4u);
    EXPECT_LE(cut.size(), full.size() / 2 + 1);
    EXPECT_EQ(cut[0], devicelink::kPreamble);
    EXPECT_EQ(cut.substr(3), full.substr(3, cut.size() - 3));
    EXPECT_TRUE(m_port->WaitForHangUp(kAnswerTimeout));
    EXPECT_FALSE(m_emulator->Running());
}

TEST_F(EmulatorLink, SurvivesTheDriverClosingAndReopeningThePort) {
    for (int round = 0; round < 3; ++round) {
        m_port = std::make_unique<Port>(m_emulator->PortPath());
        ASSERT_TRUE(m_port->IsOpen());
        const Answer answer = Exchange(90, "0");
        EXPECT_TRUE(answer.decoded) << round << ": " << answer.error;
    }
}

TEST_F(EmulatorLink, StopReturnsPromptlyDuringALongAnswerAndRemovesTheLink) {
    m_emulator->SetAnswerDelay(30s);
    m_port->Write(RequestFrame(90, "0", NextSequence()));
    ASSERT_TRUE(m_emulator->WaitForFrames(1, kAnswerTimeout));
    const auto start = SteadyClock::now();
    m_emulator->Stop();
    EXPECT_LT(SteadyClock::now() - start, 2s);
    std::error_code ec;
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
        const auto onTheLine =
            std::chrono::microseconds((frame.size() + answer.raw.size()) * 10 * 1000000 / kBaud);
        EXPECT_GE(elapsed, onTheLine);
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
    const auto deadline = SteadyClock::now() + 10s;
    while (line.find('\n') == std::string::npos && SteadyClock::now() < deadline) {
        pollfd fd{out[0], POLLIN, 0};
        if (::poll(&fd, 1, 100) > 0) {
            char buffer[256];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            line.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(out[0]);
    EXPECT_EQ(line.substr(0, link.string().size()), link.string()) << line;
    {
        Port port(link.string());
        ASSERT_TRUE(port.IsOpen());
        port.Write(RequestFrame(90, "0", 38));
        const Answer answer = DecodeAnswer(port.ReadAnswer());
        EXPECT_TRUE(answer.decoded) << answer.error;
        EXPECT_EQ(answer.values.size(), 5u);
    }
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link, ec)));
}

}  // namespace
}  // namespace tambo::emulator::testing
