/*
 * Checks the logger's three outputs, the error log, the activity log and the trace sink, against
 * exact text. The fixture gives a test its own temporary folder, a clock that moves only when told
 * to, and a logger built on both. A test drives the logger, then reads the files back from the
 * folder or looks at the collected traces. Activity lines need a file named debug in the logger's
 * folder, and the lock tracing test adds debug.txt and makes that folder the current one.
 */
#include "base/logging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "temp_dir.h"

namespace tambo::base {
namespace {

using namespace std::chrono_literals;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

// 16.12.2026 10:32:18 UTC
const auto kStart = std::chrono::system_clock::time_point(std::chrono::seconds(1797417138));

// The logger is built from the folder and the clock, so both must stay declared above it. The sink
// keeps a pointer to the fixture, so a thread that logs has to be joined before the test body
// ends.
class LoggingTest : public ::testing::Test {
  protected:
    LoggingTest() : clock(kStart), log(dir.Path(), clock) {
        // The expected stamps are in UTC. Without the fixed zone, kStart would print as another
        // hour on a machine set to local time; tzset makes the C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        // The lock lets several threads trace at once, and the text is copied because a
        // string_view does not own its characters.
        log.SetTraceSink([this](std::string_view text) {
            std::lock_guard lock(traceLock);
            traces.emplace_back(text);
        });
    }

    TempDir dir;
    ManualClock clock;
    Logger log;
    std::mutex traceLock;
    std::vector<std::string> traces;
};

// Runs the test body with the current folder set to dir, as the program runs in its own folder.
class CurrentFolder {
  public:
    // The old folder is read in the initializer, before the body changes it. The current folder
    // belongs to the whole process, not to one thread.
    explicit CurrentFolder(const std::filesystem::path& p) : m_old(std::filesystem::current_path()) {
        std::filesystem::current_path(p);
    }
    // A guard declared in a test body goes before the fixture's TempDir, so the process has left
    // the folder by the time that member is destroyed.
    ~CurrentFolder() { std::filesystem::current_path(m_old); }

  private:
    std::filesystem::path m_old;
};

TEST_F(LoggingTest, ErrorLogFormat) {
    log.LogError("Port busy");
    // Line breaks inside a message are kept as they are, so a record may span lines; its end is
    // the space and the two line ends.
    log.LogError("two\r\nlines");
    EXPECT_EQ(ReadBytes(dir / "error.log"),
              "====16.12.2026 10:32:18 ====== \r\nError:Port busy \r\n\r\n"
              "====16.12.2026 10:32:18 ====== \r\nError:two\r\nlines \r\n\r\n");
}

TEST_F(LoggingTest, ActivityLogOnlyWhileDebugFileExists) {
    log.LogActivity("not written");
    std::filesystem::create_directory(dir / "debug");
    log.LogActivity("a folder does not switch it on");
    EXPECT_FALSE(std::filesystem::exists(dir / "activity.log"));

    std::filesystem::remove(dir / "debug");
    WriteBytes(dir / "debug", "");
    // 61 seconds take 10:32:18 to 10:33:19, so the minute in the stamp shows that the clock is
    // read at each call.
    clock.Advance(61s);
    log.LogActivity("scan pass");
    EXPECT_EQ(ReadBytes(dir / "activity.log"), "16.12 10:33: scan pass\r\n");

    // The debug file is looked for again on each call, so removing it stops the log at once and
    // leaves the lines already written.
    std::filesystem::remove(dir / "debug");
    log.LogActivity("off again");
    EXPECT_EQ(ReadBytes(dir / "activity.log"), "16.12 10:33: scan pass\r\n");
}

TEST_F(LoggingTest, DurationReportsTimeSinceLastTrace) {
    // The first duration counts from the logger's construction at kStart, giving 1200ms. The
    // second counts from the first trace, so it is 250ms and not 1450ms.
    clock.Advance(1200ms);
    log.LogDuration("start");
    clock.Advance(250ms);
    log.LogDuration("next");
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0], "start :1200ms start");
    EXPECT_EQ(traces[1], "next :250ms next");
}

TEST_F(LoggingTest, TracedLockFailsAtOnceAndNamesTheHolder) {
    WriteBytes(dir / "debug", "");
    WriteBytes(dir / "debug.txt", "");
    CurrentFolder here(dir.Path());
    std::timed_mutex lock;

    std::thread holder([&] { ASSERT_TRUE(log.TryEnterTraced(lock, "ScanThread")); });
    // Joining here puts ScanThread's entry before the next attempt, with the lock still held.
    holder.join();
    EXPECT_FALSE(log.TryEnterTraced(lock, "HttpStatus"));
    lock.unlock();  // the holder thread is gone; release on its behalf

    ASSERT_TRUE(log.TryEnterTraced(lock, "HttpStatus"));
    log.LeaveTraced(lock, "HttpStatus");
    // Taking the lock proves it was free; it is given back because a mutex must not be destroyed
    // while locked.
    EXPECT_TRUE(lock.try_lock()) << "LeaveTraced released the lock";
    lock.unlock();

    const std::string activity = ReadBytes(dir / "activity.log");
    EXPECT_NE(activity.find("Try enter critical:ScanThread OK\r\n"), std::string::npos) << activity;
    EXPECT_NE(activity.find("Try enter critical:HttpStatus FAILED because (ScanThread)\r\n"),
              std::string::npos)
        << activity;
    EXPECT_NE(activity.find("Exit Critical:HttpStatus\r\n"), std::string::npos) << activity;
    ASSERT_FALSE(traces.empty());
    // A trace has the duration form, message, time, message again. The time is 0ms as this test
    // never advances the clock.
    EXPECT_EQ(traces.back(), "Exit Critical:HttpStatus :0ms Exit Critical:HttpStatus");
}

TEST_F(LoggingTest, TracedLockIsSilentWithoutDebugTxt) {
    WriteBytes(dir / "debug", "");
    CurrentFolder here(dir.Path());
    std::timed_mutex lock;
    ASSERT_TRUE(log.TryEnterTraced(lock, "A"));
    EXPECT_FALSE(log.TryEnterTraced(lock, "B"));
    log.LeaveTraced(lock, "A");
    // The debug file alone is not enough for lock tracing: the lock is still taken and refused,
    // but neither the activity log nor the sink gets a line.
    EXPECT_FALSE(std::filesystem::exists(dir / "activity.log"));
    EXPECT_TRUE(traces.empty());
}

TEST_F(LoggingTest, ConcurrentAppendsNeverInterleave) {
    WriteBytes(dir / "debug", "");
    constexpr int kThreads = 6;
    constexpr int kEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own letter and length, 100 for 'a' up to 285 for 'f', so a mixed
            // record shows up as a foreign letter or a misplaced end.
            const std::string body(100 + t * 37, static_cast<char>('a' + t));
            for (int i = 0; i < kEach; ++i) {
                log.LogError(body);
                log.LogActivity(body);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Every record whole: its stamp, then one thread's letters only, then its end.
    const std::string errors = ReadBytes(dir / "error.log");
    const std::string head = "====16.12.2026 10:32:18 ====== \r\nError:";
    const std::string tail = " \r\n\r\n";
    size_t pos = 0;
    int records = 0;
    // Walks the file record by record with no gaps allowed: header, a run of one letter, end. A
    // torn record fails at its offset, and the final count of 6 * 300 = 1800 catches lost ones.
    while (pos < errors.size()) {
        ASSERT_EQ(errors.compare(pos, head.size(), head), 0) << "at " << pos;
        pos += head.size();
        const char letter = errors[pos];
        while (pos < errors.size() && errors[pos] == letter) {
            ++pos;
        }
        ASSERT_EQ(errors.compare(pos, tail.size(), tail), 0) << "at " << pos;
        pos += tail.size();
        ++records;
    }
    EXPECT_EQ(records, kThreads * kEach);

    const std::string activity = ReadBytes(dir / "activity.log");
    const std::string stamp = "16.12 10:32: ";
    pos = 0;
    records = 0;
    while (pos < activity.size()) {
        ASSERT_EQ(activity.compare(pos, stamp.size(), stamp), 0) << "at " << pos;
        pos += stamp.size();
        const char letter = activity[pos];
        while (pos < activity.size() && activity[pos] == letter) {
            ++pos;
        }
        ASSERT_EQ(activity.compare(pos, 2, "\r\n"), 0) << "at " << pos;
        pos += 2;
        ++records;
    }
    EXPECT_EQ(records, kThreads * kEach);
}

TEST_F(LoggingTest, MissingFolderDropsMessagesQuietly) {
    // The logger neither throws nor creates its folder when the folder is missing.
    Logger lost(dir / "no" / "such" / "folder", clock);
    WriteBytes(dir / "debug", "");
    lost.LogError("dropped");
    lost.LogActivity("dropped");
    lost.LogDuration("dropped");
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

}  // namespace
}  // namespace tambo::base
