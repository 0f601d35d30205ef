/*
 * Tests the file, process and folder helpers against the real system: unique temporary files,
 * files created only if absent, a child process with captured output and a time limit, and the
 * choice of the application folder. The tests work in temporary folders of their own and read
 * files back from disk, so a return value is not taken at its word. Changes to the environment go
 * through a guard that restores the old values when the test ends.
 */
#include "base/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "file_info.h"
#include "temp_dir.h"

namespace tambo::base {
namespace {

using tambo::testing::InfoOf;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

TEST(PlatformTempFile, ShortFreshNamesInTheFolder) {
    TempDir dir;
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        std::filesystem::path temp;
        std::string error;
        // The caller owns the returned descriptor and has to close it; the path comes back in
        // temp.
        const int fd = CreateUniqueTempFile(dir.Path(), 0600, temp, error);
        ASSERT_GE(fd, 0) << error;
        ::close(fd);
        EXPECT_EQ(temp.parent_path(), dir.Path());
        const std::string name = temp.filename().string();
        EXPECT_EQ(name.rfind(".tmp-", 0), 0u) << name;
        // The prefix ".tmp-" takes 5 characters, which leaves at most 12 for the part that varies.
        EXPECT_LE(name.size(), 17u) << name;
        EXPECT_EQ(InfoOf(temp).mode, 0600u);
        names.insert(name);
    }
    // The files stay in the folder during the loop, so a repeated name would shrink the set below
    // 20.
    EXPECT_EQ(names.size(), 20u);
}

// Whatever sits under a name already (a planted link, someone's file) is skipped, never
// written through or truncated.
TEST(PlatformTempFile, ExistingNamesAreSkippedNotFollowed) {
    TempDir dir;
    WriteBytes(dir / "victim", "victim");
    std::filesystem::create_symlink(dir / "victim", dir / ".tmp-link");
    std::filesystem::create_symlink(dir / "absent", dir / ".tmp-dangling");
    WriteBytes(dir / ".tmp-file", "someone's");
    const std::vector<std::string> tried = {".tmp-link", ".tmp-dangling", ".tmp-file", ".tmp-free"};
    size_t next = 0;
    std::filesystem::path temp;
    std::string error;
    // The last argument replaces the name source, so the three taken names are sure to be tried
    // first. The call to at() throws if a further name is asked for after the free one.
    const int fd = CreateUniqueTempFile(dir.Path(), 0600, temp, error, [&] { return tried.at(next++); });
    ASSERT_GE(fd, 0) << error;
    ASSERT_TRUE(WriteAll(fd, "mine", error)) << error;
    ::close(fd);

    EXPECT_EQ(temp, dir / ".tmp-free");
    EXPECT_EQ(ReadBytes(dir / "victim"), "victim");
    // Opening the dangling link for creation would have made its target, so the target's absence
    // shows that the link was not followed.
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
    EXPECT_EQ(ReadBytes(dir / ".tmp-file"), "someone's");
    EXPECT_EQ(ReadBytes(temp), "mine");
}

TEST(PlatformTempFile, MissingFolderIsAnError) {
    TempDir dir;
    std::filesystem::path temp;
    std::string error;
    EXPECT_LT(CreateUniqueTempFile(dir / "missing", 0600, temp, error), 0);
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(PlatformCreateFileExclusive, CreatesOnceAndNeverReplaces) {
    TempDir dir;
    // Starts as true so that the first call has to clear it.
    bool existed = true;
    std::string error;
    ASSERT_TRUE(CreateFileExclusive(dir / "key", "first\n", 0600, existed, error)) << error;
    EXPECT_FALSE(existed);
    EXPECT_EQ(ReadBytes(dir / "key"), "first\n");
    EXPECT_EQ(InfoOf(dir / "key").mode, 0600u);

    EXPECT_FALSE(CreateFileExclusive(dir / "key", "second\n", 0600, existed, error));
    EXPECT_TRUE(existed);
    EXPECT_EQ(ReadBytes(dir / "key"), "first\n");

    // A link whose target is missing still counts as an existing name; the call must fail and must
    // not create the target.
    std::filesystem::create_symlink(dir / "elsewhere", dir / "link");
    EXPECT_FALSE(CreateFileExclusive(dir / "link", "third\n", 0600, existed, error));
    EXPECT_TRUE(existed);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"key", "link"})) << "no temporary file left";
}

TEST(PlatformCreateFileExclusive, ExactlyOneOfManyRacersWins) {
    TempDir dir;
    constexpr int kRacers = 8;
    // Holds int and not bool, because std::vector<bool> packs its elements into shared words and
    // threads writing neighbouring ones would race.
    std::vector<int> won(kRacers, 0);
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i) {
        racers.emplace_back([&, i] {
            bool existed = false;
            std::string error;
            won[static_cast<size_t>(i)] =
                CreateFileExclusive(dir / "key", "racer " + std::to_string(i) + "\n", 0600, existed, error)
                    ? 1
                    : 0;
            // A loser has to learn that the file existed; failing for some other reason is an
            // error.
            EXPECT_TRUE(won[static_cast<size_t>(i)] || existed) << error;
        });
    }
    for (auto& t : racers) {
        t.join();
    }
    int winners = 0;
    for (int i = 0; i < kRacers; ++i) {
        if (won[static_cast<size_t>(i)]) {
            ++winners;
            // The file must hold the winner's whole text, so no loser wrote to it.
            EXPECT_EQ(ReadBytes(dir / "key"), "racer " + std::to_string(i) + "\n");
        }
    }
    EXPECT_EQ(winners, 1);
}

}  // namespace
}  // namespace tambo::base

TEST(RunProcessCapture, KeepsTheFirstBytesOfTheOutputAndEndsWhatRunsTooLong) {
    tambo::testing::TempDir dir;
    std::string output;
    auto run = tambo::base::RunProcessCapture({"/bin/sh", "-c", "echo one; echo two; exit 4"}, dir.Path(),
                                              std::chrono::seconds(20), 100, output);
    EXPECT_EQ(run.end, tambo::base::ProcessResult::End::Exited);
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(output, "one\ntwo\n");

    // Far more than a pipe holds: the child is never blocked, the rest is dropped.
    run = tambo::base::RunProcessCapture({"/bin/sh", "-c", "yes a | head -c 1000000"}, dir.Path(),
                                         std::chrono::seconds(20), 10, output);
    EXPECT_EQ(run.end, tambo::base::ProcessResult::End::Exited);
    EXPECT_EQ(run.exitCode, 0);
    // The limit of 10 bytes keeps five "a\n" pairs out of 1000000 bytes. The output string is
    // replaced on each run, not appended to.
    EXPECT_EQ(output, "a\na\na\na\na\n");

    // With exec, sleep takes the shell's place, so the process that gets timed out is the sleeping
    // one itself. What it wrote before the limit is still returned.
    run = tambo::base::RunProcessCapture({"/bin/sh", "-c", "echo started; exec sleep 60"}, dir.Path(),
                                         std::chrono::milliseconds(300), 100, output);
    EXPECT_EQ(run.end, tambo::base::ProcessResult::End::TimedOut);
    EXPECT_EQ(output, "started\n");
}

// The environment variables of one test, put back afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // The old value is copied because the pointer from getenv may no longer hold it after
        // setenv. An unset variable leaves m_old empty, which differs from one set to an empty
        // text.
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        // A null value means the variable is to be absent during the test.
        value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

  private:
    // Only the pointer is kept, so the name must outlive the guard, as a string literal does.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(DefaultAppFolder, TheProgramsFolderUnlessTheSystemInstalledIt) {
    tambo::testing::TempDir dir;
    const ScopedEnv data("XDG_DATA_HOME", (dir.Path() / "data").c_str());
    const ScopedEnv home("HOME", (dir.Path() / "home").c_str());
    // A folder outside the system's own is used as it is; paths under /usr, with or without a
    // trailing slash, and a folder that does not exist lead to the user's data folder.
    EXPECT_EQ(tambo::base::DefaultAppFolder(dir.Path()), dir.Path());
    EXPECT_EQ(tambo::base::DefaultAppFolder("/usr/bin"), dir.Path() / "data" / "tambo-daisy");
    EXPECT_EQ(tambo::base::DefaultAppFolder("/usr/lib/tambo-daisy/"), dir.Path() / "data" / "tambo-daisy");
    EXPECT_EQ(tambo::base::DefaultAppFolder(dir.Path() / "missing"), dir.Path() / "data" / "tambo-daisy");

    // Guards on the same variable may be stacked: they are undone in reverse order, each putting
    // back what it found. With the variable unset, the path is built from HOME.
    const ScopedEnv noData("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(tambo::base::DefaultAppFolder("/usr/bin"),
              dir.Path() / "home" / ".local" / "share" / "tambo-daisy");
    // A relative XDG_DATA_HOME is to be ignored, as the base directory rules say.
    const ScopedEnv relative("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(tambo::base::DefaultAppFolder("/usr/bin"),
              dir.Path() / "home" / ".local" / "share" / "tambo-daisy");
}
