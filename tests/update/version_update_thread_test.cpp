// The HTTPS worker against a real TLS server on loopback: what reaches the caller and what is
// left on disk after a success, a failure or a stop.
#include "update/version_update_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "https_file_server.h"
#include "loopback.h"
#include "temp_dir.h"
#include "wait.h"

namespace tambo::update {
namespace {

using tambo::testing::HttpsFileServer;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

// The size is also the seed, so a given size yields the same bytes on every run and a failure can
// be repeated. Two calls with the same size give equal content.
std::string RandomBytes(size_t size) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// The order of directory_iterator is unspecified, so comparing the result with a fixed list is
// reliable for at most one entry, as the tests here do.
std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Progress reports as the worker made them, from whichever thread.
class ProgressLog {
  public:
    // The handler keeps a pointer to this log, so the log must outlive the worker that calls it.
    // The tests declare the log before the worker, which makes it the later of the two to be
    // destroyed.
    Version_Update_Thread::ProgressHandler Handler() {
        return [this](int position, std::int64_t expected) {
            std::lock_guard lock(m_lock);
            m_reports.emplace_back(position, expected);
        };
    }
    // Returns a copy made under the lock, so a test can walk through the reports while the worker
    // is still adding more.
    std::vector<std::pair<int, std::int64_t>> Reports() const {
        std::lock_guard lock(m_lock);
        return m_reports;
    }

  private:
    // Mutable because Reports is const and still has to lock.
    mutable std::mutex m_lock;
    std::vector<std::pair<int, std::int64_t>> m_reports;
};

class VersionUpdateThreadTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.Started()); }

    // Options that accept the test server's certificate; a test that needs a limit changes its own
    // copy.
    TransferOptions Trusting() const {
        TransferOptions options;
        options.caFile = server.Certificate();
        return options;
    }

    HttpsFileServer server;
    TempDir dir;
};

TEST_F(VersionUpdateThreadTest, DownloadOnItsThreadReportsProgressFromZeroTo100AndSavesTheFile) {
    // 3145745 bytes, large enough to expect reports between 0 and 100, and with 17 odd bytes so
    // that the last piece is not a round size.
    const std::string content = RandomBytes(3 * 1024 * 1024 + 17);
    server.Put("/services/update/tambo_daisy.exe", content);
    const auto target = dir / "tambo_daisy.new";
    ProgressLog progress;
    // Atomic because the end callback can run on the worker's thread while this one polls the
    // flag. It is declared before the worker so that it still exists whenever the callback runs.
    std::atomic<bool> ended = false;
    Version_Update_Thread worker(server.Url("/services/update/tambo_daisy.exe"), target, progress.Handler(),
                                 Trusting());
    worker.Start([&](Version_Update_Thread&) { ended = true; });
    // The results below are read after the end callback; a timeout aborts the test here instead of
    // reading them during the transfer.
    ASSERT_TRUE(tambo::testing::WaitUntil([&] { return ended.load(); }, std::chrono::seconds(60)));

    EXPECT_EQ(worker.Result(), 1) << worker.ErrorText();
    EXPECT_EQ(worker.Response(), "OK");
    EXPECT_EQ(worker.HttpStatus(), 200);
    EXPECT_TRUE(ReadBytes(target) == content) << "the saved file differs from the served one";
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"tambo_daisy.new"})
        << "a temporary file stayed";

    const auto reports = progress.Reports();
    const auto size = static_cast<std::int64_t>(content.size());
    // Start, end and one report between them make three, and the check also guards front() and
    // back() against an empty list.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), std::make_pair(0, size));
    EXPECT_EQ(reports.back(), std::make_pair(100, size));
    bool between = false;
    // Neighbouring reports may repeat a position but must not fall, and each one must carry the
    // full size as the expected total.
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].first, reports[i - 1].first) << "progress went back at report " << i;
        EXPECT_EQ(reports[i].second, size);
        between = between || (reports[i].first > 0 && reports[i].first < 100);
    }
    EXPECT_TRUE(between) << "no report between the start and the end";
}

TEST_F(VersionUpdateThreadTest, TextRequestGivesTheBodyAndADownloadReplacesAnOlderFile) {
    server.Put("/services/update/getversion.php", "2.58");
    // An empty target path makes this a text request: the body arrives in Response, where a
    // download to a file gives "OK".
    Version_Update_Thread query(server.Url("/services/update/getversion.php"), {}, {}, Trusting());
    ASSERT_TRUE(query.Run()) << query.ErrorText();
    EXPECT_EQ(query.Result(), 1);
    EXPECT_EQ(query.Response(), "2.58");

    const auto target = dir / "file.bin";
    // The old content is longer than the new, so writing over it without truncating would leave a
    // visible tail after "new".
    WriteBytes(target, "older content that is longer than the new one");
    server.Put("/f/file.bin", "new");
    Version_Update_Thread download(server.Url("/f/file.bin"), target, {}, Trusting());
    // Run does the transfer in the calling thread and returns its outcome, so no waiting is needed
    // as it is after Start.
    ASSERT_TRUE(download.Run()) << download.ErrorText();
    EXPECT_EQ(ReadBytes(target), "new");
}

TEST_F(VersionUpdateThreadTest, FailuresGiveAnErrorTextAndLeaveTheTargetAsItWas) {
    server.Put("/f/present.bin", RandomBytes(1000));
    TempDir otherTls;
    std::filesystem::path otherCert, otherKey;
    ASSERT_TRUE(tambo::testing::MakeTestCertificate(otherTls.Path(), otherCert, otherKey));
    // With no caFile set, nothing vouches for the server's test certificate, so the TLS handshake
    // has to fail.
    TransferOptions untrusted;
    TransferOptions trustsAnother;
    trustsAnother.caFile = otherCert;
    const std::string plain = "http://" + server.Host() + "/f/present.bin";
    // A free port has no listener, so the connection fails before TLS or HTTP begins.
    const std::string refused =
        "https://127.0.0.1:" + std::to_string(tambo::testing::FreeLoopbackPort()) + "/f/x";

    struct Case {
        const char* name;
        std::string url;
        TransferOptions options;
        const char* errorPart;
        long status;
        bool reachesHttp;  // the server saw the request
    };
    // The status stays 0 wherever no HTTP answer arrived. "onnect" leaves out the first letter so
    // that it matches the word with either a capital or a small c.
    const std::vector<Case> cases{
        {"missing file", server.Url("/f/absent.bin"), Trusting(), "404", 404, true},
        {"refused connection", refused, Trusting(), "onnect", 0, false},
        {"plain http", plain, Trusting(), "only HTTPS", 0, false},
        {"untrusted certificate", server.Url("/f/present.bin"), untrusted, "certificate", 0, false},
        {"another certificate trusted", server.Url("/f/present.bin"), trustsAnother, "certificate", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's log grows over all the cases, so each case compares against the count it
        // started with.
        const size_t requestsBefore = server.Requests().size();
        for (const bool download : {false, true}) {
            const auto target = dir / "target.bin";
            // Written again in each round, so damage done by one round cannot hide in the next.
            // The text round has no target path and must leave this file alone as well.
            WriteBytes(target, "old");
            Version_Update_Thread worker(c.url, download ? target : std::filesystem::path(), {}, c.options);
            EXPECT_FALSE(worker.Run());
            EXPECT_EQ(worker.Result(), -1);
            EXPECT_NE(worker.ErrorText().find(c.errorPart), std::string::npos) << worker.ErrorText();
            EXPECT_EQ(worker.HttpStatus(), c.status);
            EXPECT_EQ(worker.Response(), "");
            EXPECT_EQ(ReadBytes(target), "old");
            EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"target.bin"});
        }
        // One text request and one download make two entries when HTTP is reached. A failed
        // connection or handshake leaves none.
        EXPECT_EQ(server.Requests().size(), requestsBefore + (c.reachesHttp ? 2 : 0));
    }
}

TEST_F(VersionUpdateThreadTest, AnswersOverTheLimitAreRefused) {
    server.Put("/f/list.txt", std::string(5000, 'x'));
    // Text and files have separate limits. Both are set to 1000 against an answer of 5000 bytes,
    // so each mode has to apply its own.
    TransferOptions options = Trusting();
    options.maxTextBytes = 1000;
    options.maxFileBytes = 1000;
    Version_Update_Thread text(server.Url("/f/list.txt"), {}, {}, options);
    EXPECT_FALSE(text.Run());
    EXPECT_EQ(text.ErrorText(), "the answer is larger than 1000 bytes");

    Version_Update_Thread file(server.Url("/f/list.txt"), dir / "list.txt", {}, options);
    EXPECT_FALSE(file.Run());
    EXPECT_EQ(file.ErrorText(), "the answer is larger than 1000 bytes");
    EXPECT_TRUE(FolderNames(dir.Path()).empty());
}

TEST_F(VersionUpdateThreadTest, ARefusedFileCheckKeepsTheDownloadFromTheTarget) {
    server.Put("/f/archive.rar", RandomBytes(70000));
    const auto target = dir / "archive.rar";
    WriteBytes(target, "old");
    ProgressLog progress;
    Version_Update_Thread worker(server.Url("/f/archive.rar"), target, progress.Handler(), Trusting());
    std::filesystem::path checked;
    // The check runs on the finished download before it takes the target's name. Returning false
    // refuses the file, and the text put into error becomes the worker's ErrorText.
    worker.SetFileCheck([&](const std::filesystem::path& file, std::string& error) {
        checked = file;
        EXPECT_EQ(ReadBytes(file).size(), 70000u) << "the check sees the whole download";
        error = "refused by the check";
        return false;
    });
    EXPECT_FALSE(worker.Run());
    EXPECT_EQ(worker.ErrorText(), "refused by the check");
    // The path was saved inside the check because the file is gone by now. Its folder must be the
    // target's own, while its name must differ, or the old file would already have been
    // overwritten.
    EXPECT_EQ(checked.parent_path(), dir.Path()) << "the download waits beside the target";
    EXPECT_NE(checked, target);
    EXPECT_EQ(ReadBytes(target), "old");
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"archive.rar"});
    ASSERT_FALSE(progress.Reports().empty());
    EXPECT_NE(progress.Reports().back().first, 100) << "100 means done, and it is not";
}

// Builds its own server instead of using the fixture, because the path to stall on is given when
// the server is constructed.
TEST(VersionUpdateThreadStop, AStopEndsAStalledDownloadAndLeavesNoFile) {
    HttpsFileServer server({.stallPath = "/f/stall.bin", .modes = {}});
    ASSERT_TRUE(server.Started());
    server.Put("/f/stall.bin", RandomBytes(1024 * 1024));
    TempDir dir;
    TransferOptions options;
    options.caFile = server.Certificate();
    ProgressLog progress;
    std::atomic<bool> ended = false;
    Version_Update_Thread worker(server.Url("/f/stall.bin"), dir / "stall.bin", progress.Handler(), options);
    worker.Start([&](Version_Update_Thread&) { ended = true; });
    // The server sends half the file and then holds back, so progress can come close to 50.
    // Waiting for 40 leaves some room below that and still proves that data was flowing before the
    // stop.
    ASSERT_TRUE(tambo::testing::WaitUntil(
        [&] {
            const auto reports = progress.Reports();
            return !reports.empty() && reports.back().first >= 40;
        },
        std::chrono::seconds(30)))
        << "half the file never arrived";
    // Rules out a transfer that ended by itself, which would make the stop below prove nothing.
    EXPECT_FALSE(ended) << "the server still holds the other half";
    worker.RequestStop();
    // The server sends nothing more, so the worker has to notice the stop while it waits for data
    // and not just when the next piece arrives.
    ASSERT_TRUE(tambo::testing::WaitUntil([&] { return ended.load(); }, std::chrono::seconds(10)));
    EXPECT_EQ(worker.Result(), -1);
    EXPECT_EQ(worker.ErrorText(), "the transfer was stopped");
    EXPECT_TRUE(FolderNames(dir.Path()).empty());
}

TEST(EncodeUrl, EncodesWhatAUrlCannotHoldAndKeepsItsDelimiters) {
    // Bytes are encoded one at a time, so the three UTF-8 bytes of the euro sign become %E2%82%AC.
    // A percent sign is kept: "%41" stays as it is and does not turn into "%2541", so text that is
    // already encoded is not encoded twice.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://h:443/services/DUK/DUK.versions", "https://h:443/services/DUK/DUK.versions"},
        {"https://h/a b.rar", "https://h/a%20b.rar"},
        {"https://h/get.php?filename=tambo_daisy.exe&x=%41",
         "https://h/get.php?filename=tambo_daisy.exe&x=%41"},
        {"https://h/\xE2\x82\xAC\"<>\\^`{|}\t", "https://h/%E2%82%AC%22%3C%3E%5C%5E%60%7B%7C%7D%09"},
    };
    for (const auto& [url, encoded] : cases) {
        EXPECT_EQ(EncodeUrl(url), encoded);
    }
}

}  // namespace
}  // namespace tambo::update
