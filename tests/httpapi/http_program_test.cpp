// The HTTP API of the running program against the emulated register: readiness while the scan
// thread holds the link, and keyed receipts printed once across a restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "child_process.h"
#include "emulator/emulator.h"
#include "httpapi/print_jobs.h"
#include "server_fixture.h"
#include "wait.h"

namespace tambo::httpapi {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tambo::testing::ChildProcess;
using tambo::testing::WaitForPath;
using tambo::testing::WaitUntil;
using tambo::testing::WriteBytes;

// The backslash and n are two characters here, because this is compared with raw JSON text in
// which the line break is escaped.
constexpr const char* kZText = "ErrorCode:DailyZNeedsToBePrinted\\n#Trebuie listat raportul Z";
// A job line that leaves no "fiscal" entry in the ledger, so jobs made of it do not disturb the
// receipt counts.
const std::string kX = "X,1,______,_,__;";

// Runs the real executable as a child process, joined to the test by a scan folder, an emulated
// port and HTTP. The emulator belongs to the test process, so its ledger outlives a restart of the
// program, which is what lets a test count receipts across one.
class HttpProgramTest : public ::testing::Test {
  protected:
    // The program is not started here, so each test decides when, and how often. A fatal failure
    // in SetUp keeps the test body from running.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(emu.Start(error)) << error;
        fs::create_directories(scan);
    }

    // Can be called again after StopProgram: the settings are written anew before the launch, and
    // a new port is chosen, which Get and Post pick up through httpPort. It returns only after
    // both the scan and the HTTP server have announced themselves in the output.
    void StartProgram() {
        WriteBytes(dir / "settings.ini", "[Norvex]\r\nSERIALCOMPORT=" + emu.PortPath() +
                                             "\r\nSCANFOLDER=" + scan.string() + "\r\n");
        httpPort = tambo::testing::FreeLoopbackPort();
        // Destroys the old ChildProcess before the new one is built; the assignment below would
        // otherwise build the new one first.
        program.reset();
        program = std::make_unique<ChildProcess>(
            std::vector<std::string>{TAMBO_DAISY_PATH, "--headless", "--app-dir", dir.Path().string(),
                                     "--http-port", std::to_string(httpPort)},
            std::vector<std::string>{"TAMBO_NOTIFY_PAUSE_MS=100"});
        ASSERT_TRUE(program->WaitForOutput("Scanning active", 60s)) << program->Output();
        ASSERT_TRUE(
            program->WaitForOutput("HTTP server started on 127.0.0.1:" + std::to_string(httpPort), 10s))
            << program->Output();
    }

    // Exit code 0 is expected, so a program that dies from the signal, instead of handling it,
    // fails the test.
    void StopProgram() {
        program->Signal(SIGTERM);
        EXPECT_EQ(program->WaitForExit(30s), 0) << program->Output();
    }

    Reply Get(const std::string& path) const { return RawExchange(httpPort, Request("GET", path)); }
    Reply Post(const std::string& body) const {
        return RawExchange(httpPort, Request("POST", "/api/v1/print", body));
    }

    // Polls for up to 20 seconds, looking for the text in the raw body, so the part must match the
    // JSON exactly, quotes included.
    bool WaitUntilHealth(const std::string& part) const {
        return WaitUntil([&] { return Get("/api/v1/health").body.find(part) != std::string::npos; }, 20s);
    }

    // Written elsewhere and renamed in, so the driver never sees half a job.
    void DropJob(const std::string& name, const std::vector<std::string>& lines) const {
        // Both paths lie under the same temporary directory, which keeps the rename on one file
        // system.
        WriteBytes(dir / (name + ".part"), base::JoinCrLf(lines));
        fs::rename(dir / (name + ".part"), scan / name);
    }

    // Frames the register took since the index, each counted once (not its repeats).
    std::size_t NewFrames(std::size_t since) const {
        // The argument is an index into the full list, repeats included, whereas the result leaves
        // repeats out. With since at 5 and eight frames of which one of the last three is a
        // repeat, the answer is 2.
        const auto frames = emu.Received();
        std::size_t count = 0;
        for (std::size_t i = since; i < frames.size(); ++i) {
            count += frames[i].repeated ? 0 : 1;
        }
        return count;
    }

    std::size_t FiscalReceipts() const {
        std::size_t count = 0;
        for (const auto& entry : emu.Ledger()) {
            count += entry.kind == "fiscal" ? 1 : 0;
        }
        return count;
    }

    // Order matters: scan is initialised from dir, and members are destroyed in reverse, so the
    // program goes before the emulator it talks to and before the directory it works in.
    tambo::testing::TempDir dir;
    fs::path scan = dir / "Bonuri";
    emulator::Emulator emu;
    std::unique_ptr<ChildProcess> program;
    int httpPort = 0;
};

TEST_F(HttpProgramTest, ReadinessJudgesTheLastAnswerWhileTheScanThreadHoldsTheLink) {
    StartProgram();
    // One job first, so the program has a status of its own from an earlier pass.
    DropJob("first.bon", {kX});
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "first.bon", 30s)) << program->Output();
    ASSERT_TRUE(WaitUntilHealth("\"ready\":true")) << program->Output();

    // Now a Z report falls due while a job holds the link: its first answer says so, then the
    // register keeps the driver waiting (SYN) on a later command.
    emu.SetAnswerDelay(300ms);
    emu.SetZOverdue(true);
    const std::size_t before = emu.Received().size();
    DropJob("slow.bon", {kX});
    ASSERT_TRUE(WaitUntil([&] { return NewFrames(before) >= 2; }, 30s)) << "the job's first answer is back";
    // Set only after the first answer has come back with the Z notice; set earlier, it could hold
    // up that very answer, and there would be nothing to judge by.
    emu.SetSynKeepAlive(50ms, 15s);
    ASSERT_TRUE(WaitUntil([&] { return NewFrames(before) >= 3; }, 30s));
    const std::size_t held = NewFrames(before);
    const Reply busy = Get("/api/v1/health");
    EXPECT_EQ(NewFrames(before), held) << "the check read nothing itself: the link was busy";
    EXPECT_EQ(
        busy.body,
        std::string(
            R"({"ok":true,"service":"tambo-driver","server":"running","printer":{"ready":false,"status":"not_ready","error":")") +
            kZText + "\"}}");
    // A sale must be refused on the same remembered answer that made the health check say not
    // ready.
    const Reply receipt = Post(
        R"({"syntax":"fprint","commands":["S,1,______,_,__;Paine;1.00;1;1;1;1;0;0;buc","T,1,______,_,__;0;1.00;;;;"]})");
    EXPECT_EQ(receipt.status, 409) << receipt.body;

    // Both conditions are lifted so that the held job can finish. The zero below then shows that
    // the refused sale never reached the ledger.
    emu.SetAnswerDelay(0ms);
    emu.SetZOverdue(false);
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "slow.bon", 60s)) << program->Output();
    EXPECT_EQ(FiscalReceipts(), 0u);
}

TEST_F(HttpProgramTest, AKeyedReceiptIsPrintedOnceAcrossARestart) {
    const std::string request =
        R"({"syntax":"fprint","idempotency_key":"till-3/order-881","commands":["S,1,______,_,__;Paine;1.00;1;1;1;1;0;0;buc","T,1,______,_,__;0;1.00;;;;"]})";
    StartProgram();
    ASSERT_TRUE(WaitUntilHealth("\"ready\":true")) << program->Output();
    const Reply first = Post(request);
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string id = JsonStringField(first.body, "job_id");
    // Waiting for BonOK makes sure the job is finished before the stop, so the second run has to
    // answer "printed" from what is on disk.
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / (id + ".bon"), 30s)) << program->Output();

    StopProgram();
    StartProgram();
    const Reply again = Post(request);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(JsonStringField(again.body, "job_id"), id);
    EXPECT_NE(again.body.find(R"("replayed":true,"status":"printed","result":{"type":"receipt")"),
              std::string::npos)
        << again.body;
    // One ledger entry for two accepted requests; the check after it shows that no second job file
    // is waiting.
    EXPECT_EQ(FiscalReceipts(), 1u);
    EXPECT_FALSE(fs::exists(scan / (id + ".bon")));
}

TEST_F(HttpProgramTest, AJobWithA250CharacterIdIsPrintedAndAnswered) {
    StartProgram();
    // Queued the way the print endpoint queues, through settings of our own that name the same folder.
    tambo::testing::TempDir other;
    // These settings live in a directory of their own, so the program's settings.ini is left
    // alone; the scan folder value is the only link between the two.
    base::ManualClock clock;
    base::Logger log(other.Path(), clock);
    base::Settings settings(log, other.Path(), base::DataProtector(),
                            [](const char*) { return std::string(); });
    std::string error;
    ASSERT_TRUE(settings.Init(error)) << error;
    settings.Get(base::keys::kScanFolder).SetValue(scan.string());
    // 5 + 245 characters make 250, and ".bon" brings the file name to 254, one below the 255 bytes
    // that Linux file systems commonly allow.
    const std::string id = "http_" + std::string(245, 'j');
    const std::vector<std::string> lines = {kX};
    std::string queued;
    ASSERT_TRUE(QueueFPrintLines(settings, &lines, id, error, queued)) << error;

    ASSERT_TRUE(WaitForPath(scan / "BonOK" / (id + ".bon"), 30s)) << program->Output();
    // The answer file carries the same long name, so it has to fit as well; the status request
    // then finds the job by the full id.
    EXPECT_TRUE(fs::exists(scan / "BonANSWER" / (id + ".bon"))) << program->Output();
    const Reply status = Get("/api/v1/status?job_id=" + id);
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.body.find(R"("status":"printed","result":{"type":")"), std::string::npos) << status.body;
}

}  // namespace
}  // namespace tambo::httpapi
