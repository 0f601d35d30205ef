// What a caller sends can never become another command or reveal another file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "httpapi/json_text.h"
#include "httpapi/print_jobs.h"
#include "httpapi/print_request.h"
#include "server_fixture.h"

namespace tambo::httpapi {
namespace {

namespace fs = std::filesystem;
using tambo::testing::ReadBytes;
using tambo::testing::WriteBytes;

// Checks that control characters, links and special files can't turn a request into something
// else. Bad commands and job ids are sent over HTTP, and one job goes straight to the queue
// function; each must be refused with an exact error, and refused jobs must leave the scan folder
// empty. Other tests plant links, a pipe and a folder under job names and expect the status
// replies to ignore them. The last test follows one valid job with a very long id from queueing to
// its printed answer.
std::string ControlError(int index, const char* byte) {
    return Error("CONVERSION_ERROR",
                 "commands[" + std::to_string(index) +
                     "] must not contain line breaks or other control characters (byte 0x" + byte + ")");
}

TEST_F(HttpServerTest, ACommandWithALineBreakIsRefusedBeforeAnythingIsQueued) {
    // Indexes in the errors count from 0 and include empty commands, so the bad second entry after
    // "" is commands[1]. A line break at the very end is refused like one in the middle. The
    // "tambo" case has a line break too, but the unsupported syntax is reported instead.
    const struct {
        std::string body;
        std::string expected;
    } cases[] = {
        // A cash-in of 12.34 hidden behind an X report.
        {R"({"syntax":"fprint","commands":["X,1,______,_,__;\n70,12.34"]})", ControlError(0, "0A")},
        {R"({"syntax":"fprint","commands":["X,1,______,_,__;\r70,12.34"]})", ControlError(0, "0D")},
        {R"({"syntax":"fprint","commands":["X,1,______,_,__;","S,1,______,_,__;a\tb;1;1;1;1;1;0;0;buc"]})",
         ControlError(1, "09")},
        {R"({"syntax":"fprint","commands":["","P,1,______,_,__;text\u0000more"]})", ControlError(1, "00")},
        {R"({"syntax":"fprint","commands":["P,1,______,_,__;\u001b[2J"]})", ControlError(0, "1B")},
        {R"({"syntax":"fprint","commands":["P,1,______,_,__;del\u007f"]})", ControlError(0, "7F")},
        {R"({"syntax":"fprint","commands":["X,1,______,_,__;\n"]})", ControlError(0, "0A")},
        {R"({"syntax":"simplu","commands":["S^Paine^350^1000^BUC^1\n70,1.00","P^1^350"]})",
         ControlError(0, "0A")},
        {R"({"syntax":"tambo","commands":["X\n"]})",
         Error("CONVERSION_ERROR", "Tambo syntax conversion is not implemented yet")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Reply reply = Post(c.body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, c.expected);
    }
    // One bad command refuses the whole request: the valid report line before the bad sale must
    // not be queued either.
    EXPECT_EQ(ScanFolderEntries(), std::vector<std::string>());
}

TEST_F(HttpServerTest, AZReportDueCannotCarryASaleInsideAReportLine) {
    // The printer is not ready here, yet the reply must be the 400 for the line break, so this
    // check holds whatever the printer's state.
    SetNotReady(kZMessage);
    const Reply reply =
        Post(R"({"syntax":"fprint","commands":["Z,1,______,_,__;\nS,1,______,_,__;a;1;1;1;1;1;0;0;"]})");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, ControlError(0, "0A"));
    EXPECT_EQ(ScanFolderEntries(), std::vector<std::string>());
}

TEST_F(HttpServerTest, TheQueueWritesEveryLineAsOneLine) {
    const std::vector<std::string> smuggled = {"X,1,______,_,__;", "P,1,______,_,__;a\r\n70,1.00"};
    std::string error;
    std::string queued;
    EXPECT_FALSE(QueueFPrintLines(*settings, &smuggled, "http_x", error, queued));
    EXPECT_EQ(error, "QueueFPrintLines failed: line 2 holds a control character");
    EXPECT_EQ(ScanFolderEntries(), std::vector<std::string>());
}

TEST_F(HttpServerTest, AJobIdWithAControlByteIsInvalid) {
    PutJob("", "r.txt", "70,12.34\r\n");  // not an HTTP job: a NUL must not reach it
    PutJob("", "http_a.bon");
    // The bytes stand at the start, middle and end of the id. Cut at its NUL, "r.txt%00x" would
    // name the file r.txt created above.
    for (const char* id :
         {"r.txt%00x", "http_a%00", "%00", "http_a%0A", "http_%0Da", "x%01", "x%7F", "%09"}) {
        SCOPED_TRACE(id);
        const Reply reply = Send("GET", std::string("/api/v1/status?job_id=") + id);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, Error("INVALID_JOB_ID", "Invalid job_id"));
    }
    // The same id without the control byte is found, so the refusals above come from that byte
    // alone.
    EXPECT_EQ(Send("GET", "/api/v1/status?job_id=http_a").status, 200);
}

class LinkedEntryTest : public HttpServerTest {
  protected:
    LinkedEntryTest() {
        // The text has the form of a real answer file, so if a link were followed, its fields
        // would show up in the result.
        WriteBytes(dir / "secret.txt", "[Answer]\r\nCommandName=Secret\r\nPassword=hunter2\r\n#hunter2\r\n");
    }
    // An empty sub places the link in the scan folder itself, among the queued jobs.
    void Link(const std::string& sub, const std::string& name) const {
        fs::create_symlink(dir / "secret.txt", (sub.empty() ? scan : scan / sub) / name);
    }
};

// Jobs 1 and 2 also have a regular file in BonOK, so they stay "printed" with an empty result: the
// linked answer is not read and the linked error does not count. Jobs 3 and 4 exist only as links
// and must look as if they were not there.
TEST_F(LinkedEntryTest, ALinkInAJobFolderIsNeverReadOrReported) {
    Link("BonANSWER", "http_1.bon");
    PutJob("BonOK", "http_1.bon");
    Link("BonERR", "http_2.bon");
    PutJob("BonOK", "http_2.bon");
    Link("", "http_3.bon");
    Link("BonOK", "http_4.bon");
    const struct {
        std::string id;
        int status;
        std::string body;
    } cases[] = {
        {"http_1", 200, R"({"ok":true,"job_id":"http_1","status":"printed","result":{}})"},
        {"http_2", 200, R"({"ok":true,"job_id":"http_2","status":"printed","result":{}})"},
        {"http_3", 404,
         R"({"ok":false,"job_id":"http_3","status":"not_found","result":{},"error":{"code":"JOB_NOT_FOUND","message":"Job was not found"}})"},
        {"http_4", 404,
         R"({"ok":false,"job_id":"http_4","status":"not_found","result":{},"error":{"code":"JOB_NOT_FOUND","message":"Job was not found"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const Reply reply = Send("GET", "/api/v1/status?job_id=" + c.id);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
    // The list must skip links as well: only the two jobs with regular files are counted, and
    // http_2, put later, comes first.
    const Reply latest = Send("GET", "/api/v1/status?limit=100");
    EXPECT_EQ(
        latest.body,
        R"({"ok":true,"status":"latest","count":2,"jobs":[{"job_id":"http_2","status":"printed","result":{}},{"job_id":"http_1","status":"printed","result":{}}]})");
    // A linked answer does not count as an answer, hence has_answer is false.
    const Reply last = Send("GET", "/api/v1/last-receipt");
    EXPECT_EQ(last.body,
              R"({"ok":true,"status":"printed","job_id":"http_2","result":{},"has_answer":false})");
}

TEST_F(LinkedEntryTest, APipeOrFolderUnderAJobNameIsNotReadEither) {
    ASSERT_EQ(::mkfifo((scan / "BonANSWER" / "http_p.bon").c_str(), 0600), 0);
    PutJob("BonOK", "http_p.bon");
    // If the mere presence of a name in BonERR were enough, this folder would make the job look
    // failed; the regular file in BonOK must decide.
    fs::create_directories(scan / "BonERR" / "http_d.bon");
    PutJob("BonOK", "http_d.bon");
    // A pipe opened for reading would wait for a writer forever.
    EXPECT_EQ(Send("GET", "/api/v1/status?job_id=http_p").body,
              R"({"ok":true,"job_id":"http_p","status":"printed","result":{}})");
    EXPECT_EQ(Send("GET", "/api/v1/status?job_id=http_d").body,
              R"({"ok":true,"job_id":"http_d","status":"printed","result":{}})");
}

TEST_F(HttpServerTest, AJobIdOf250CharactersIsQueuedAndFollowedEndToEnd) {
    // 5 + 245 gives 250 characters, and ".bon" makes 254, one below the usual file name limit of
    // 255 bytes. A temporary file named by adding even two characters to that would not fit.
    const std::string id = "http_" + std::string(245, 'j');
    const std::vector<std::string> lines = {"X,1,______,_,__;"};
    std::string error;
    std::string queued;
    ASSERT_TRUE(QueueFPrintLines(*settings, &lines, id, error, queued)) << error;
    EXPECT_EQ(fs::path(queued), scan / (id + ".bon"));
    EXPECT_EQ(ScanFolderEntries(), std::vector<std::string>{id + ".bon"}) << "no temporary file left";
    EXPECT_EQ(Send("GET", "/api/v1/status?job_id=" + id).body,
              R"({"ok":true,"job_id":")" + id + R"(","status":"queued","result":{}})");

    // What the folder driver does with it: the answer under the same name, the job into BonOK.
    PutJob("BonANSWER", id + ".bon", "[Answer]\r\nCommandName=Reports\r\nnZrep=4\r\n");
    // The answer is in place before the job moves, so once the job counts as printed its result
    // can be read.
    fs::rename(queued, scan / "BonOK" / (id + ".bon"));
    EXPECT_EQ(Send("GET", "/api/v1/status?job_id=" + id).body,
              R"({"ok":true,"job_id":")" + id +
                  R"(","status":"printed","result":{"type":"report","CommandName":"Reports","nZrep":"4"}})");
    // With a regular answer file has_answer is true, and the result is the same as in the status
    // reply.
    EXPECT_EQ(Send("GET", "/api/v1/last-receipt").body,
              R"({"ok":true,"status":"printed","job_id":")" + id +
                  R"(","result":{"type":"report","CommandName":"Reports","nZrep":"4"},"has_answer":true})");
}

}  // namespace
}  // namespace tambo::httpapi
