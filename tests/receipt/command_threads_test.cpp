// User actions in the background: a batch of command lines and a report read as text, against
// the emulated register, with the device link lock and the port checked after every run.
#include "receipt/command_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "register_fixture.h"
#include "test_event_loop.h"

namespace tambo::receipt::testing {
namespace {

using devicelink::kNextReportLine;

class CommandThreadsTest : public RegisterFixture {
  protected:
    CommandThreadContext Context() { return CommandThreadContext{*link, loop, hooks, {}}; }

    // Runs a batch to its end handler, which must come on the loop's thread.
    std::shared_ptr<Thread_Command_Execution> RunBatch(const std::vector<std::string>& lines) {
        // Create takes the first line itself, so the loop below starts at 1. The check for an
        // empty list is needed because front() of an empty vector is undefined; such a batch
        // starts with an empty line instead.
        auto thread = Thread_Command_Execution::Create(Context(), lines.empty() ? "" : lines.front());
        for (size_t i = 1; i < lines.size(); ++i) {
            thread->AddLine(lines[i]);
        }
        StartAndWait(*thread);
        return thread;
    }

    // Returns void because ASSERT_TRUE leaves a function with a bare return. The end handler
    // writes to this function's locals by reference, which is why the function waits for the flag
    // before it goes on.
    void StartAndWait(CommandThread& thread) {
        std::atomic<bool> ended = false;
        std::atomic<bool> onLoop = false;
        thread.Start([&](CommandThread& self) {
            onLoop = loop.OnLoopThread();
            EXPECT_TRUE(self.Finished());
            // Set last: once the waiting thread sees this flag, onLoop already holds its value and
            // Finished has been checked.
            ended = true;
        });
        ASSERT_TRUE(WaitUntil([&] { return ended.load(); }, 20s));
        EXPECT_TRUE(onLoop.load());
    }

    std::shared_ptr<thread_read_lines> Report(const std::string& line,
                                              thread_read_lines::LineHandler onLine) {
        return thread_read_lines::Create(Context(), std::move(onLine), "115200", emu.PortPath(), line);
    }

    // Whatever happened, the run let go of the link and of the port.
    void ExpectLinkAndPortFree() {
        // try_to_lock gives up at once when the lock is taken, so a run that kept it shows as a
        // failed check here and not as a test that hangs.
        std::unique_lock lock(link->Lock(), std::try_to_lock);
        EXPECT_TRUE(lock.owns_lock()) << "the device link lock is still held";
        devicelink::Tserial other;
        EXPECT_EQ(other.Open(emu.PortPath(), 115200, 0), 0) << "the port is still open";
    }

    // A Z report so the register has something to report on.
    void CloseADay() {
        auto z = RunBatch({"69,1N"});
        ASSERT_TRUE(z->Success()) << z->ErrorText();
    }

    // Gives the lines of the first ledger entry of that kind, or an empty list when there is none.
    // Kinds are compared whole, so an entry of kind z_report is not found under report.
    std::vector<std::string> LedgerLines(const std::string& kind) const {
        for (const auto& entry : emu.State().ledger) {
            if (entry.kind == kind) {
                return entry.lines;
            }
        }
        return {};
    }

    tambo::testing::TestEventLoop loop;
    RecordingHooks hooks;
};

// The two commands answer with different fields, so SerialNumber in the first result and TaxA in
// the second prove the order as well as the count.
TEST_F(CommandThreadsTest, BatchKeepsOneResultPerLineAndHandsThemToTheMainThread) {
    auto thread = RunBatch({"90,0", "97,"});
    ASSERT_TRUE(thread->Success()) << thread->ErrorText();
    ASSERT_EQ(thread->Results().size(), 2u);
    EXPECT_EQ(thread->Results()[0]->ValueOf("SerialNumber"), emu.State().serialNumber);
    EXPECT_EQ(thread->Results()[1]->ValueOf("TaxA"), emu.State().vatRates[0]);
    ExpectLinkAndPortFree();
}

// One way for the second line to go wrong: a code absent from the command table, a refusal by
// status, a result code F, or text without a command code.
struct FailingLine {
    const char* name;
    std::string line;
    int refusedCommand;  // the emulator refuses this code with key 11; 0: none
    std::string errorPart;
};

class FailingSecondLine : public CommandThreadsTest, public ::testing::WithParamInterface<FailingLine> {};

// A good line stands on each side of the failing one: one result shows that the first answer is
// kept, and the absence of frame 97 shows that the run ended there.
TEST_P(FailingSecondLine, StopsTheBatchWithOneResultAndTheSecondLinesError) {
    const FailingLine& c = GetParam();
    if (c.refusedCommand != 0) {
        emu.SetNotAllowed(c.refusedCommand, true);
    }
    auto thread = RunBatch({"90,0", c.line, "97,"});
    EXPECT_FALSE(thread->Success());
    EXPECT_EQ(thread->Results().size(), 1u);
    EXPECT_NE(thread->ErrorText().find(c.errorPart), std::string::npos) << thread->ErrorText();
    EXPECT_TRUE(Frames(97).empty()) << "a line after the failing one was sent";
    ExpectLinkAndPortFree();
}

INSTANTIATE_TEST_SUITE_P(Lines, FailingSecondLine,
                         ::testing::Values(FailingLine{"UnknownCode", "999,1", 0,
                                                       "CommandWithCommandCode| Command Code:999 not found"},
                                           FailingLine{"RefusedByStatus", "62,", 62, "Comanda interzisa"},
                                           FailingLine{"RefusedByResultCode", "70,0", 70, "received:F"},
                                           FailingLine{"NotALine", "x", 0, "ReadCommandCodeFromLine"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A line of blanks leaves Success false and ErrorText empty, so a caller must not take an empty
// error text for success.
TEST_F(CommandThreadsTest, EmptyBatchSendsNothingAndFailsWithoutText) {
    auto thread = RunBatch({"   "});
    EXPECT_FALSE(thread->Success());
    EXPECT_EQ(thread->ErrorText(), "");
    EXPECT_TRUE(emu.Received().empty());
    ExpectLinkAndPortFree();
}

TEST_F(CommandThreadsTest, BusyPortGivesTheBusyConnectionText) {
    devicelink::Tserial holder;
    ASSERT_EQ(holder.Open(emu.PortPath(), 115200, 0), 0);
    auto thread = RunBatch({"90,0"});
    EXPECT_FALSE(thread->Success());
    EXPECT_EQ(thread->ErrorText(), devicelink::ConnectionErrorText(emu.PortPath(), 5));
    std::unique_lock lock(link->Lock(), std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
}

TEST_F(CommandThreadsTest, WaitsForTheLinkAndGivesUpWhenStopped) {
    // The test thread keeps this lock until it returns, so the run can end only through
    // RequestStop. The request may come before the run starts to wait for the lock or while it
    // waits; both must end within five seconds.
    std::unique_lock held(link->Lock());
    auto thread = Thread_Command_Execution::Create(Context(), "70,10.00");
    std::atomic<bool> ended = false;
    thread->Start([&](CommandThread&) { ended = true; });
    thread->RequestStop();
    ASSERT_TRUE(WaitUntil([&] { return ended.load(); }, 5s));
    EXPECT_FALSE(thread->Success());
    EXPECT_FALSE(thread->ErrorText().empty());
    EXPECT_TRUE(emu.Received().empty()) << "a stopped run reached the register";
}

TEST_F(CommandThreadsTest, ReportStreamsEveryLineInOrderAndClosesWithOneMore11h) {
    CloseADay();
    // The literal is split after \x08 because a hex escape takes in every hex digit that follows:
    // written in one piece, the digit 1 would become part of the escape.
    auto print =
        RunBatch({"95,1\x08"
                  "1"});
    ASSERT_TRUE(print->Success()) << print->ErrorText();
    const std::vector<std::string> printed = LedgerLines("report");
    ASSERT_GE(printed.size(), 3u);

    std::vector<std::string> memo;  // touched on the loop's thread only
    auto thread = Report(
        "95,1\x08"
        "1",
        [&](const std::string& line) { memo.push_back(line); });
    StartAndWait(*thread);
    ASSERT_TRUE(thread->Success()) << thread->ErrorText();
    std::vector<std::string> shown;
    loop.RunSync([&] { shown = memo; });
    EXPECT_EQ(shown, printed);
    EXPECT_EQ(thread->CurrentLine(), printed.back());
    // One 11h per line after the first, one for the end marker, and exactly one more after it.
    EXPECT_EQ(emu.LineRequests(), static_cast<int>(printed.size()) + 1);
    // Counted over both runs of this test: printing the report sends no 153, and reading it as
    // text sends the preparation once.
    EXPECT_EQ(Frames(153).size(), 1u);
    ExpectLinkAndPortFree();
}

TEST_F(CommandThreadsTest, StopDuringAReportKeepsTheLinesReadAndSaysSo) {
    CloseADay();
    emu.SetAnswerDelay(150ms);  // the stop arrives while the next line is on its way
    std::vector<std::string> memo;
    // Declared before it is created so that the line handler can capture it by reference and call
    // RequestStop. A captured copy would be an empty pointer, since the handler is built before
    // Report returns.
    std::shared_ptr<thread_read_lines> thread;
    thread = Report(
        "73,1\x08"
        "1",
        [&](const std::string& line) {
            memo.push_back(line);
            thread->RequestStop();
        });
    StartAndWait(*thread);
    emu.SetAnswerDelay(0ms);
    EXPECT_FALSE(thread->Success());
    EXPECT_EQ(thread->ErrorText(), kDisplayStopped);
    std::vector<std::string> shown;
    loop.RunSync([&] { shown = memo; });
    // How many lines arrive before the stop takes effect depends on timing, so the test asks for
    // at least one and for the same lines in the handler as in LinesRead.
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown, thread->LinesRead());
    ExpectLinkAndPortFree();
}

TEST_F(CommandThreadsTest, ReportOnAPortThatCannotOpenNamesThePortAndCode) {
    auto thread = thread_read_lines::Create(Context(), {}, "115200", (dir.Path() / "ttyGone").string(),
                                            "73,1\x08"
                                            "1");
    StartAndWait(*thread);
    EXPECT_FALSE(thread->Success());
    EXPECT_EQ(thread->ErrorText(), (dir.Path() / "ttyGone").string() + " inaccesibil Eroare:2");
    ExpectLinkAndPortFree();
}

TEST_F(CommandThreadsTest, RegisterSilentMidReportEndsWithTheExchangeText) {
    CloseADay();
    emu.SetSilentLineRequests(-1);
    auto thread = Report(
        "73,1\x08"
        "1",
        {});
    StartAndWait(*thread);
    EXPECT_FALSE(thread->Success());
    EXPECT_FALSE(thread->ErrorText().empty());
    // The first line does not need an 11h request, so it still arrives; the silence begins with
    // the request for the second, and the line already read is kept.
    EXPECT_EQ(thread->LinesRead().size(), 1u);
    emu.SetSilentLineRequests(0);
    ExpectLinkAndPortFree();
}

TEST_F(CommandThreadsTest, RefusedPreparationIsNamed) {
    emu.SetNotAllowed(153, true);
    auto thread = Report(
        "73,1\x08"
        "1",
        {});
    StartAndWait(*thread);
    EXPECT_FALSE(thread->Success());
    EXPECT_EQ(thread->ErrorText().rfind("Ask Prepare Report :", 0), 0u) << thread->ErrorText();
    ExpectLinkAndPortFree();
}

}  // namespace
}  // namespace tambo::receipt::testing
