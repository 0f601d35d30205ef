// One command from the driver's side to the emulated register and back, over a real
// pseudo-terminal: repeats, SYN waits, NAK, cancel, unplugging and the result judgements.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
using tambo::testing::TempDir;

class ExchangeTest : public ::testing::Test {
  protected:
    ExchangeTest()
        : log(dir.Path(), clock),
          settings(log, dir.Path(), base::DataProtector(), [](const char*) { return std::string(); }) {}

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(emu.Start(error)) << error;
        ASSERT_TRUE(settings.Init(error)) << error;
        settings.GetSetting("SerialComPort")->SetValue(emu.PortPath());
        link = std::make_unique<DeviceLink>(settings, log);
        ASSERT_EQ(port.Open(emu.PortPath(), 115200, 0), 0);
    }

    ComandaDatecs& Prepare(int code, std::string_view data) {
        std::string error;
        ComandaDatecs* c = link->Commands().CommandWithCommandCode(code, error);
        EXPECT_NE(c, nullptr) << error;
        c->Reset();
        EXPECT_TRUE(c->AssignInputs(data, error)) << error;
        return *c;
    }

    bool Execute(int code, std::string_view data, std::string& error, FiscalPrinterStatus* status = nullptr) {
        return link->ExecuteCommand(port, Prepare(code, data), status, error);
    }

    TempDir dir;
    base::SystemClock clock;
    base::Logger log;
    base::Settings settings;
    Emulator emu;
    std::unique_ptr<DeviceLink> link;
    Tserial port;
};

TEST_F(ExchangeTest, DiagnosticsEndToEnd) {
    std::string error;
    FiscalPrinterStatus status;
    ASSERT_TRUE(Execute(90, "1", error, &status)) << error;
    const auto& out = link->Commands().CommandWithCommandCode(90, error)->OutputParameters;
    EXPECT_EQ(out.ValueOf("SerialNumber"), emu.State().serialNumber);
    EXPECT_EQ(status.Bytes().size(), 6u);
    EXPECT_EQ(link->Sequence().Current(), 39);
    const auto frames = emu.Received();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].sequence, 38);
    EXPECT_EQ(frames[0].command, 90);
    EXPECT_EQ(frames[0].data, "1");
}

TEST_F(ExchangeTest, SilentRegisterGetsThreeIdenticalFramesAndKeepsTheSequence) {
    emu.SetSilent(-1);
    std::string error;
    EXPECT_FALSE(Execute(90, "1", error));
    EXPECT_EQ(error, "ERROR Reading :Timeout");
    const auto frames = emu.Received();
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.sequence, 38);
        EXPECT_EQ(f.command, 90);
    }
    EXPECT_EQ(link->Sequence().Current(), 38);

    // The next request reuses the number.
    emu.SetSilent(0);
    emu.ClearReceived();
    ASSERT_TRUE(Execute(97, "", error)) << error;
    ASSERT_EQ(emu.Received().size(), 1u);
    EXPECT_EQ(emu.Received()[0].sequence, 38);
}

TEST_F(ExchangeTest, OneSilentAttemptThenTheRepeatSucceeds) {
    emu.SetSilent(1);
    std::string error;
    ASSERT_TRUE(Execute(90, "1", error)) << error;
    const auto frames = emu.Received();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].sequence, frames[1].sequence);
    EXPECT_EQ(link->Sequence().Current(), 39);
}

TEST_F(ExchangeTest, ProbeModeWritesOnceAndWaitsAbout600Ms) {
    emu.SetSilent(-1);
    port.SetProbeMode(true);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Execute(90, "1", error));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error, "ERROR Reading :Timeout");
    EXPECT_EQ(emu.Received().size(), 1u);
    EXPECT_GE(took, 590ms);
    EXPECT_LT(took, 1400ms) << "no repeat in probe mode";
}

TEST_F(ExchangeTest, NakFailsAtOnceWithoutRepeat) {
    emu.SetNak(1);
    std::string error;
    EXPECT_FALSE(Execute(90, "1", error));
    EXPECT_EQ(error, "ERROR NAK Received from printer");
    EXPECT_EQ(emu.Received().size(), 1u);
    EXPECT_EQ(link->Sequence().Current(), 38);
}

TEST_F(ExchangeTest, SynEvery400MsForTenSecondsThenAGoodAnswer) {
    emu.SetSynKeepAlive(400ms, 10s);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Execute(90, "1", error)) << error;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(emu.Received().size(), 1u) << "SYN keeps the driver waiting without repeats";
}

TEST_F(ExchangeTest, CorruptChecksumIsReportedWithTheHint) {
    emu.SetCorruptChecksum(1);
    std::string error;
    EXPECT_FALSE(Execute(90, "1", error));
    EXPECT_EQ(
        error,
        "ERROR Decode : PRINTER BCC is wrong - Atentie! USE FIFO trebuie BIFAT la COM in Device Manager");
    EXPECT_EQ(link->Sequence().Current(), 39) << "an answer read to its terminator advances the counter";
}

TEST_F(ExchangeTest, RawTextAnswerLeavesTheStatusAlone) {
    std::string error;
    ASSERT_TRUE(Execute(69, "0", error)) << error;  // a Z report, so there is one to read
    ASSERT_TRUE(Execute(153, "", error)) << error;
    FiscalPrinterStatus status;
    ComandaDatecs& report = Prepare(73,
                                    "1\x08"
                                    "1");
    ASSERT_TRUE(link->ExecuteCommand(port, report, &status, error)) << error;
    const std::string first = report.OutputParameters.ValueOf("Answer");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), '\x1A');
    EXPECT_EQ(first.find('\n'), std::string::npos);
    EXPECT_TRUE(status.Bytes().empty());
    EXPECT_TRUE(report.StatusBytes.empty());
}

TEST_F(ExchangeTest, ResultCodeFWithAndWithoutAcceptNotPerformed) {
    emu.SetResultCode(70, "F");
    std::string error;
    ComandaDatecs& cash = Prepare(70, "10.00");
    EXPECT_FALSE(link->ExecuteCommand(port, cash, nullptr, error));
    EXPECT_EQ(error, "Result code different from P(erformed), received:F");
    EXPECT_TRUE(cash.ResultNotPerformed);

    ComandaDatecs& again = Prepare(70, "10.00");
    again.AcceptNotPerformed = true;
    const bool ok = link->ExecuteCommand(port, again, nullptr, error);
    again.AcceptNotPerformed = false;
    EXPECT_TRUE(ok) << error;
    EXPECT_TRUE(again.ResultNotPerformed);
    EXPECT_EQ(again.OutputParameters.ValueOf("Code"), "F");
}

TEST_F(ExchangeTest, CashQueryIgnoresTheErrorNumberOtherCommandsDoNot) {
    emu.SetZOverdue(true);
    std::string error;
    EXPECT_FALSE(Execute(48,
                         "1\x08"
                         "1",
                         error));
    EXPECT_EQ(error, "DAILY_Z_REPORT_NOT_PRINTED");

    emu.SetErrorNumber(70, 82);
    ComandaDatecs& query = Prepare(70, "0");
    ASSERT_TRUE(link->ExecuteCommand(port, query, nullptr, error)) << error;
    EXPECT_FALSE(query.OutputParameters.ValueOf("Cash").empty());

    EXPECT_FALSE(Execute(70, "5.00", error));
    EXPECT_EQ(error, "DAILY_Z_REPORT_NOT_PRINTED");
}

TEST_F(ExchangeTest, PrinterStateGateJudgesAfterTheStatusWasUpdated) {
    emu.SetPaperOut(true);
    std::string error;
    FiscalPrinterStatus status;
    EXPECT_FALSE(Execute(70, "0", error, &status));
    EXPECT_EQ(error.rfind("ErrorCode:EndOfPaper\n#", 0), 0u) << error;
    EXPECT_TRUE(status.IsSet(20));
    // Without a status object there is nothing to judge.
    emu.SetPaperOut(false);
    EXPECT_TRUE(Execute(70, "0", error)) << error;
}

TEST_F(ExchangeTest, CancelDuringAReadEndsTheExchange) {
    emu.SetSilent(-1);
    std::string error;
    bool ok = true;
    std::thread exchange([&] { ok = Execute(90, "1", error); });
    ASSERT_TRUE(emu.WaitForFrames(1, 5s));
    port.Cancel();
    exchange.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "ERROR Reading :Read cancelled");
    EXPECT_EQ(link->Sequence().Current(), 38);
}

TEST_F(ExchangeTest, DeviceUnpluggedMidAnswer) {
    emu.DisconnectMidAnswer();
    std::string error;
    EXPECT_FALSE(Execute(90, "1", error));
    EXPECT_NE(error.find("COM Error, disconnected"), std::string::npos) << error;
    EXPECT_TRUE(error.rfind("ERROR Reading :", 0) == 0 || error.rfind("COMPort Error:", 0) == 0) << error;
    EXPECT_EQ(link->Sequence().Current(), 38);
}

TEST_F(ExchangeTest, BusyAndMissingPortsOnTheConfiguredPath) {
    std::string error;
    ComandaDatecs& diag = Prepare(90, "1");
    EXPECT_FALSE(link->ExecuteCommandOnConfiguredPort(diag, nullptr, error)) << "our own port holds it";
    EXPECT_NE(error.find("Port ocupat de alta aplicatie."), std::string::npos) << error;
    EXPECT_NE(error.find("#5#"), std::string::npos) << error;

    port.Close();
    ASSERT_TRUE(link->ReadDiagnostics(true, nullptr, error).has_value()) << error;

    const std::string missing = (dir / "ttyUSB9").string();
    EXPECT_FALSE(link->TestConnection(missing, "115200", nullptr, error));
    EXPECT_EQ(error, "Eroare conectare port " + missing +
                         ". Port inexistent, casa nu este vazuta de Windows, posibil deconectata. #2#");
    EXPECT_EQ(emu.Received().size(), 1u) << "nothing sent to a missing port";
}

TEST_F(ExchangeTest, DiagnosticsAndConnectionTest) {
    port.Close();
    std::string error;
    const auto diag = link->ReadDiagnostics(false, nullptr, error);
    ASSERT_TRUE(diag.has_value()) << error;
    EXPECT_EQ(diag->FirmwareRev, emu.State().firmware.substr(0, emu.State().firmware.find(' ')));
    EXPECT_EQ(diag->SerialNumber, emu.State().serialNumber);
    EXPECT_TRUE(link->TestConnection(emu.PortPath(), "115200", nullptr, error)) << error;
    EXPECT_FALSE(link->TestConnection(emu.PortPath(), "fast", nullptr, error));
}

}  // namespace
}  // namespace tambo::devicelink
