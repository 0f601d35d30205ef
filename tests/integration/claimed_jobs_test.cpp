// The headless program's job folders and state files under what the writers of a shared scan
// folder can do: folders swapped for links into the application folder, and a journal that
// cannot be written. Nothing is written through a link, no state file changes, and a caller's
// repeated request is still answered from its first job.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "headless_fixture.h"

namespace tambo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::WaitForPath;
using testing::WaitUntil;

class ClaimedJobsTest : public testing::HeadlessFixture {
  protected:
    httplib::Result Post(const std::string& path, const std::string& body) {
        httplib::Client client("127.0.0.1", httpPort);
        client.set_read_timeout(30s);
        return client.Post(path, body, "application/json");
    }

    httplib::Result Get(const std::string& path) {
        httplib::Client client("127.0.0.1", httpPort);
        client.set_read_timeout(30s);
        return client.Get(path);
    }

    std::string PrintUnderKey(const std::string& key, const std::string& price) {
        const auto reply =
            Post("/api/v1/print", R"({"syntax":"fprint","idempotency_key":")" + key + R"(","commands":[")" +
                                      S + "Paine;" + price + R"(;1;1;1;1;0;0;buc",")" + T + "0;" + price +
                                      R"(;;;;"]})");
        return reply ? reply->body : std::string("no answer");
    }

    // The application folder's own files, byte for byte.
    std::map<std::string, std::string> StateFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            if (entry.is_regular_file() && entry.path().extension() != ".log") {
                files[entry.path().filename().string()] = ReadBytes(entry.path());
            }
        }
        return files;
    }
};

TEST_F(ClaimedJobsTest, JobFoldersSwappedForLinksAreRefusedAndNothingIsWrittenThroughThem) {
    StartProgram("EXTENSIIBON=*.bon;*.txt\r\n");
    const std::string first = PrintUnderKey("sale-1", "1.00");
    const std::string idKey = "\"job_id\":\"";
    const size_t at = first.find(idKey);
    ASSERT_NE(at, std::string::npos) << first;
    const std::string jobId =
        first.substr(at + idKey.size(), first.find('"', at + idKey.size()) - at - idKey.size());
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / (jobId + ".bon"), 30s)) << program->Output();
    ASSERT_TRUE(fs::exists(dir / "http-idempotency-keys.txt"));
    const auto before = StateFiles();

    // Whoever writes the scan folder points the job folders at the application folder, then
    // drops jobs named like its state files that fail (a cash-out larger than the drawer).
    for (const char* folder : {"BonOK", "BonERR", "BonANSWER"}) {
        fs::rename(scan / folder, scan / (std::string(folder) + ".old"));
        fs::create_directory_symlink(dir.Path(), scan / folder);
    }
    const std::vector<std::string> failing = {"I,1,______,_,__;1;99999.00;;;;"};
    DropJob("http-idempotency-keys.txt", failing);
    DropJob("job_journal.txt", failing);
    ASSERT_TRUE(program->WaitForOutput("este o legatura (link), nu un folder", 30s)) << program->Output();
    const size_t frames = emu.Received().size();
    ASSERT_TRUE(
        WaitUntil([&] { return program->Output().find("Printare Oprita") != std::string::npos; }, 10s));
    EXPECT_EQ(StateFiles(), before) << "no state file changed";
    EXPECT_TRUE(fs::exists(scan / "job_journal.txt")) << "not taken";
    EXPECT_EQ(emu.Received().size(), frames) << "nothing ran";

    // Killed, mended, started again: the repeated key answers with its first job.
    program->Kill();
    for (const char* folder : {"BonOK", "BonERR", "BonANSWER"}) {
        fs::remove(scan / folder);
        fs::rename(scan / (std::string(folder) + ".old"), scan / folder);
    }
    fs::remove(scan / "http-idempotency-keys.txt");
    fs::remove(scan / "job_journal.txt");
    StartProgram("EXTENSIIBON=*.bon;*.txt\r\n");
    const std::string again = PrintUnderKey("sale-1", "1.00");
    EXPECT_NE(again.find("\"replayed\":true"), std::string::npos) << again;
    EXPECT_NE(again.find("\"job_id\":\"" + jobId + "\""), std::string::npos) << again;
    EXPECT_NE(again.find("\"status\":\"printed\""), std::string::npos) << again;
    EXPECT_EQ(LedgerOf("fiscal").size(), 1u) << "printed once";
}

TEST_F(ClaimedJobsTest, WhileTheJournalCannotBeWrittenHealthSaysWhyAndTheJobWaits) {
    StartProgram();
    // A folder where the journal is replaced: every write of it fails, as on a full disk.
    fs::create_directories(dir / "job_journal.txt" / "in-the-way");
    DropJob("a.bon", {S + "Paine;1.00;1;1;1;1;0;0;buc", T + "0;1.00;;;;"});
    std::string body;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto health = Get("/api/v1/health");
            body = health ? health->body : std::string();
            return body.find("Jurnalul bonurilor") != std::string::npos;
        },
        30s))
        << body << program->Output();
    EXPECT_NE(body.find("\"ready\":false"), std::string::npos) << body;
    EXPECT_TRUE(LedgerOf("fiscal").empty()) << "nothing runs before its record is kept";

    fs::remove_all(dir / "job_journal.txt");
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "a.bon", 30s)) << program->Output();
    EXPECT_EQ(LedgerOf("fiscal").size(), 1u);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto health = Get("/api/v1/health");
            return health && health->body.find("Jurnalul bonurilor") == std::string::npos;
        },
        30s));
}

}  // namespace
}  // namespace tambo
