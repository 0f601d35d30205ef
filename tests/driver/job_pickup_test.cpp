// Which file of the scan folder is taken as the next job: whole regular files only, in mask and
// name order, never a job that could not be filed. Real folders and inotify; the settle time
// runs on a manual clock.
#include "driver/job_pickup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace tambo::driver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

constexpr auto kSettle = 1000ms;

class JobPickupTest : public ::testing::Test {
  protected:
    JobPickupTest() : journal(dir / kJobJournalFile) {
        std::string error;
        EXPECT_TRUE(journal.Load(error)) << error;
    }

    std::optional<fs::path> Find(const std::vector<std::string>& masks = {"*.bon"}) {
        return pickup.FindJob(masks, journal);
    }

    // Written elsewhere and renamed in, as a caller should.
    void MoveIn(const std::string& name, const std::string& bytes) {
        WriteBytes(dir / "staging", bytes);
        fs::rename(dir / "staging", scan / name);
    }

    static fs::path MadeFolder(const fs::path& path) {
        fs::create_directory(path);
        return path;
    }

    TempDir dir;
    fs::path scan = MadeFolder(dir / "Bonuri");  // before the watcher starts on it
    base::ManualClock clock;
    FolderWatcher watcher{scan};
    JobPickup pickup{scan, &watcher, clock, kSettle};
    JobJournal journal;
};

TEST_F(JobPickupTest, AFileMovedInOrClosedAfterWritingIsTakenAtOnce) {
    ASSERT_TRUE(watcher.Watching());
    MoveIn("b.bon", "70,0\r\n");
    EXPECT_EQ(Find(), scan / "b.bon") << "moved in";
    fs::remove(scan / "b.bon");
    WriteBytes(scan / "a.bon", "70,0\r\n");  // open, write, close
    EXPECT_EQ(Find(), scan / "a.bon") << "closed after writing";
}

TEST_F(JobPickupTest, AFileStillOpenForWritingIsNeverTaken) {
    const int fd = ::open((scan / "a.bon").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "S,1,", 4), 4);
    EXPECT_FALSE(Find());
    clock.Advance(kSettle * 10);
    EXPECT_FALSE(Find()) << "its writer has not closed it: unchanged for long is not enough";
    ASSERT_EQ(::write(fd, "______,_,__;Paine;1;1;1;1;1;0;0;buc\r\n", 38), 38);
    EXPECT_FALSE(Find());
    ::close(fd);
    EXPECT_EQ(Find(), scan / "a.bon") << "taken once closed";
}

TEST_F(JobPickupTest, AFileSeenWithoutEventsWaitsUntilItStaysUnchanged) {
    WriteBytes(scan / "old.bon", "70,0\r\n");
    // A watcher that starts after the file was written (a start-up, a network share).
    FolderWatcher late(scan);
    JobPickup fresh(scan, &late, clock, kSettle);
    EXPECT_FALSE(fresh.FindJob({"*.bon"}, journal)) << "first seen now";
    clock.Advance(kSettle - 1ms);
    EXPECT_FALSE(fresh.FindJob({"*.bon"}, journal));
    clock.Advance(1ms);
    EXPECT_EQ(fresh.FindJob({"*.bon"}, journal), scan / "old.bon");

    // A change seen without an event (as on a share) starts the wait again.
    JobPickup blind(scan, nullptr, clock, kSettle);
    EXPECT_FALSE(blind.FindJob({"*.bon"}, journal));
    clock.Advance(kSettle / 2);
    WriteBytes(scan / "old.bon", "70,0\r\n70,0\r\n");
    EXPECT_FALSE(blind.FindJob({"*.bon"}, journal));
    clock.Advance(kSettle - 1ms);
    EXPECT_FALSE(blind.FindJob({"*.bon"}, journal)) << "unchanged for less than the settle time";
    clock.Advance(1ms);
    EXPECT_EQ(blind.FindJob({"*.bon"}, journal), scan / "old.bon");
}

TEST_F(JobPickupTest, AnEmptyFileClosedByItsWriterStillWaits) {
    WriteBytes(scan / "a.bon", "");
    EXPECT_FALSE(Find()) << "may be a writer's first step";
    clock.Advance(kSettle);
    EXPECT_EQ(Find(), scan / "a.bon");
}

TEST_F(JobPickupTest, OnlyRegularFilesAreJobs) {
    WriteBytes(dir / "outside.bon", "70,0\r\n");
    fs::create_symlink(dir / "outside.bon", scan / "a_link.bon");
    fs::create_directory(scan / "b_folder.bon");
    ASSERT_EQ(::mkfifo((scan / "c_fifo.bon").c_str(), 0644), 0);
    fs::create_symlink(dir / "missing.bon", scan / "d_dangling.bon");
    clock.Advance(kSettle * 2);
    EXPECT_FALSE(Find());
    clock.Advance(kSettle * 2);
    EXPECT_FALSE(Find()) << "never, however long they stay";
    MoveIn("z_real.bon", "70,0\r\n");
    EXPECT_EQ(Find(), scan / "z_real.bon");
}

TEST_F(JobPickupTest, MaskOrderThenNameOrder) {
    for (const char* name : {"c.txt", "b.dat", "a.dat", "d.inp"}) {
        MoveIn(name, "70,0\r\n");
    }
    EXPECT_EQ(Find({"*.txt", "*.dat"}), scan / "c.txt");
    EXPECT_EQ(Find({"*.dat", "*.txt"}), scan / "a.dat");
    EXPECT_EQ(Find({"*.bon"}), std::nullopt);
}

TEST_F(JobPickupTest, AJobThatCouldNotBeFiledIsSkippedUntilItChanges) {
    MoveIn("a.bon", "70,0\r\n");
    MoveIn("b.bon", "70,0\r\n");
    UnfiledJob stuck{scan / "a.bon", {}, true};
    ASSERT_TRUE(RegularFileIdentity(scan / "a.bon", stuck.file));
    std::string error;
    ASSERT_TRUE(journal.FinishUnfiled(stuck, error)) << error;

    EXPECT_EQ(Find(), scan / "b.bon") << "the next job goes on";
    fs::remove(scan / "b.bon");
    EXPECT_FALSE(Find());

    // Written again by its caller: a new job under the old name.
    WriteBytes(scan / "a.bon", "70,0\r\n70,0\r\n");
    ASSERT_TRUE(journal.ForgetChangedUnfiled(error)) << error;
    EXPECT_TRUE(journal.Unfiled().empty());
    EXPECT_EQ(Find(), scan / "a.bon");
}

}  // namespace
}  // namespace tambo::driver
