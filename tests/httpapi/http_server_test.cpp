/*
 * Drives the HTTP server over real loopback connections and checks exact status codes, headers and
 * JSON bodies, then tests the functions behind it directly: readiness, queueing, job names and
 * answer files. A print request becomes a .bon file in the scan folder, and a job's later state is
 * read purely from which of the folders BonANSWER, BonOK and BonERR hold a file of its name. Tests
 * therefore play the part of the driver by placing files there with PutJob. Readiness comes from a
 * callback that tests can make fail, throw or block. Most expected bodies are compared whole, so
 * field order and spacing count too.
 */
#include "httpapi/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "base/settings.h"
#include "base/text.h"
#include "httpapi/json_text.h"
#include "httpapi/print_jobs.h"
#include "httpapi/print_request.h"
#include "server_fixture.h"
#include "temp_dir.h"

namespace tambo::httpapi {
namespace {

namespace fs = std::filesystem;
using tambo::testing::Connect;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

// The path is not looked at for OPTIONS: an unknown one gets the same answer as a real endpoint.
// Connection is counted because reading a header by name would not reveal a second copy.
TEST_F(HttpServerTest, OptionsOnAnyPathAnswersEmptyWithCorsHeaders) {
    for (const char* path : {"/api/v1/print", "/nowhere/at/all", "/API/V1/HEALTH/"}) {
        SCOPED_TRACE(path);
        const Reply reply = Send("OPTIONS", path);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(reply.Header("Content-Type"), "text/plain");
        EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(reply.Header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
        EXPECT_EQ(reply.Header("Access-Control-Allow-Headers"),
                  "Content-Type, Accept, Origin, X-Requested-With");
        EXPECT_EQ(reply.Header("Access-Control-Max-Age"), "86400");
        EXPECT_EQ(reply.Header("Access-Control-Allow-Private-Network"), "true");
        EXPECT_EQ(reply.Header("Connection"), "close");
        EXPECT_EQ(reply.HeaderCount("Connection"), 1);
    }
}

TEST_F(HttpServerTest, TheStatusPageAndTheApiDocumentAreServedBesideTheApi) {
    const Reply page = Send("GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<title>Tambo Daisy - stare</title>"), std::string::npos);
    EXPECT_EQ(page.body.find("http://"), std::string::npos) << "nothing fetched from elsewhere";
    const Reply document = Send("GET", "/OpenAPI.yaml?x=1");
    EXPECT_EQ(document.status, 200);
    EXPECT_EQ(document.Header("Content-Type"), "application/yaml; charset=utf-8");
    // rfind with position 0 can match only at the start, so this is a "starts with" test; the same
    // idiom returns further down.
    EXPECT_EQ(document.body.rfind("openapi: 3.0.3\n", 0), 0u);
    EXPECT_NE(document.body.find("  /api/v1/print:"), std::string::npos);
    const Reply posted = Send("POST", "/");
    EXPECT_EQ(posted.status, 405);
    EXPECT_EQ(posted.body, Error("METHOD_NOT_ALLOWED", "Use GET for /"));
}

// The last two rows name nothing that exists, but they reach their endpoints, which shows in the
// error codes: JOB_NOT_FOUND and LAST_RECEIPT_NOT_FOUND instead of the router's NOT_FOUND.
TEST_F(HttpServerTest, RoutesIgnoringCaseAndQueryButNotATrailingSlash) {
    const std::string healthy =
        R"({"ok":true,"service":"tambo-driver","server":"running","printer":{"ready":true,"status":"ready","error":""}})";
    const std::string notFound = Error("NOT_FOUND", "Unknown endpoint");
    const struct {
        const char* path;
        int status;
        std::string body;
    } cases[] = {
        {"/api/v1/health", 200, healthy},
        {"/API/V1/Health", 200, healthy},
        {"/api/v1/health?verbose=1", 200, healthy},
        {"/api/v1/health/", 404, notFound},
        {"/api/v2/health", 404, notFound},
        {"/index.html", 404, notFound},
        {"/api/v1/status?job_id=nobody", 404,
         R"({"ok":false,"job_id":"nobody","status":"not_found","result":{},"error":{"code":"JOB_NOT_FOUND","message":"Job was not found"}})"},
        {"/api/v1/LAST-RECEIPT", 404,
         Error("LAST_RECEIPT_NOT_FOUND", "No completed HTTP receipt job was found")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Reply reply = Send("GET", c.path);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(reply.Header("Access-Control-Allow-Private-Network"), "true");
        EXPECT_EQ(reply.Header("Connection"), "close");
        EXPECT_EQ(reply.HeaderCount("Connection"), 1);
    }
}

// Methods are judged before paths: PUT on an unknown route is still 405, not 404. Unlike paths,
// method names are case-sensitive, so "get" is unsupported. HEAD is not treated as GET either and
// is refused on the health endpoint too.
TEST_F(HttpServerTest, EveryOtherMethodGetsItsMethodNotAllowedText) {
    const struct {
        const char* method;
        const char* path;
        const char* message;
    } cases[] = {
        {"GET", "/api/v1/print", "Use POST for /api/v1/print"},
        {"HEAD", "/api/v1/print", "Use POST for /api/v1/print"},
        {"HEAD", "/api/v1/health", "Use GET for /api/v1/health"},
        {"POST", "/api/v1/health", "Use GET for /api/v1/health"},
        {"POST", "/api/v1/status", "Use GET for /api/v1/status"},
        {"POST", "/api/v1/last-receipt", "Use GET for /api/v1/last-receipt"},
        {"PUT", "/api/v1/print", "Unsupported HTTP method"},
        {"DELETE", "/api/v1/print", "Unsupported HTTP method"},
        {"PATCH", "/api/v1/print", "Unsupported HTTP method"},
        {"PUT", "/not/a/route", "Unsupported HTTP method"},
        {"TRACE", "/api/v1/health", "Unsupported HTTP method"},
        {"FOO", "/api/v1/print", "Unsupported HTTP method"},
        {"BREW", "/coffee", "Unsupported HTTP method"},
        {"get", "/api/v1/health", "Unsupported HTTP method"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // Only PUT is sent with a body, so a refusal is also tried on a request that has one.
        const Reply reply = Send(c.method, c.path, std::string(c.method) == "PUT" ? "{}" : "");
        const std::string expected = Error("METHOD_NOT_ALLOWED", c.message);
        EXPECT_EQ(reply.status, 405);
        // A HEAD reply must have no body, yet its Content-Length states the size of the error text
        // that was left out, as the check below requires for every row.
        EXPECT_EQ(reply.body, std::string(c.method) == "HEAD" ? "" : expected);
        EXPECT_EQ(reply.Header("Content-Length"), std::to_string(expected.size()));
        EXPECT_EQ(reply.Header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
        EXPECT_EQ(reply.Header("Connection"), "close");
        EXPECT_EQ(reply.HeaderCount("Connection"), 1);
    }
}

TEST_F(HttpServerTest, BodyLimitIsOneMebibyteWithOrWithoutLength) {
    const std::string tooLarge = Error("REQUEST_BODY_ERROR", "Request body too large");
    const std::string atLimit(kMaxRequestBody, ' ');
    const std::string overLimit(kMaxRequestBody + 1, ' ');
    // Blanks pass the size check and then fail as empty, which proves the limit let them in.
    const Reply accepted = Post(atLimit);
    EXPECT_EQ(accepted.status, 400);
    EXPECT_EQ(accepted.body, Error("EMPTY_BODY", "Request body is empty"));

    const Reply rejected = Post(overLimit);
    EXPECT_EQ(rejected.status, 413);
    EXPECT_EQ(rejected.body, tooLarge);

    // A chunked request announces no total, so the limit has to be enforced on the decoded bytes
    // as they are counted, not on a header.
    const Reply chunkedAccepted = RawExchange(port, Chunked("/api/v1/print", atLimit, 65536));
    EXPECT_EQ(chunkedAccepted.status, 400);
    EXPECT_EQ(chunkedAccepted.body, Error("EMPTY_BODY", "Request body is empty"));

    const Reply chunkedRejected = RawExchange(port, Chunked("/api/v1/print", overLimit, 65536));
    EXPECT_EQ(chunkedRejected.status, 413);
    EXPECT_EQ(chunkedRejected.body, tooLarge);

    // Here twice the limit is still unread when the limit is passed, and the client must
    // nevertheless receive the complete 413 reply.
    const Reply farTooLarge =
        RawExchange(port, Chunked("/api/v1/print", std::string(3 * kMaxRequestBody, 'x'), 1000));
    EXPECT_EQ(farTooLarge.status, 413);
    EXPECT_EQ(farTooLarge.body, tooLarge);
}

// The reply "queued" is possible only if the pieces were joined into the full JSON text before
// parsing.
TEST_F(HttpServerTest, ChunkedRequestIsReadWhole) {
    const Reply reply = RawExchange(port, Chunked("/api/v1/print", kReceiptRequest, 7));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.body.find(R"("status":"queued")"), std::string::npos) << reply.body;
}

TEST_F(HttpServerTest, RejectsBadPrintRequestsWithTheirCodes) {
    // The expected texts come from running the same parser directly, so this test fixes the error
    // code and the unchanged passing on of the message, not its wording. The check inside makes
    // sure that the sample really is invalid.
    const auto parseError = [](const std::string& text) {
        Json root;
        std::string error;
        EXPECT_FALSE(ParseJsonObject(text, root, error));
        return error;
    };
    // The text must parse as JSON first; otherwise the row would be testing the parser and not the
    // conversion.
    const auto conversionError = [this](const std::string& text) {
        Json root;
        std::string error;
        EXPECT_TRUE(ParseJsonObject(text, root, error)) << error;
        std::vector<std::string> lines;
        std::string syntax;
        EXPECT_FALSE(ConvertPrintRequest(log, &root, &lines, syntax, error));
        return error;
    };
    const struct {
        std::string body;
        int status;
        std::string expected;
    } cases[] = {
        {"", 400, Error("EMPTY_BODY", "Request body is empty")},
        {" \r\n\t ", 400, Error("EMPTY_BODY", "Request body is empty")},
        {"{\"syntax\":", 400, Error("INVALID_JSON", parseError("{\"syntax\":"))},
        {"[1,2]", 400, Error("INVALID_JSON", parseError("[1,2]"))},
        {R"({"commands":["Z,1,______,_,__;"]})", 400,
         Error("CONVERSION_ERROR", conversionError(R"({"commands":["Z,1,______,_,__;"]})"))},
        {R"({"syntax":"fprint","commands":["69,3"]})", 400,
         Error("CONVERSION_ERROR", conversionError(R"({"syntax":"fprint","commands":["69,3"]})"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Reply reply = Post(c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.expected);
    }
    // Multipart is refused with the 413 and the code used for oversized bodies, although this one
    // has just four bytes; only the message tells them apart.
    const Reply form =
        RawExchange(port,
                    "POST /api/v1/print HTTP/1.1\r\nHost: x\r\n"
                    "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 4\r\n\r\n--b-");
    EXPECT_EQ(form.status, 413);
    EXPECT_EQ(form.body,
              Error("REQUEST_BODY_ERROR", "Could not read request body: multipart bodies are not accepted"));
    // Three entries are there without any job, so one queued file would make it four.
    EXPECT_EQ(std::distance(fs::directory_iterator(scan), fs::directory_iterator()), 3) << "nothing queued";
}

TEST_F(HttpServerTest, QueuesReadyJobAsBonFileWithCrLfLines) {
    const Reply reply = Post(kReceiptRequest);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string id = JsonStringField(reply.body, "job_id");
    EXPECT_TRUE(IsNewJobId(id)) << id;
    EXPECT_EQ(reply.body, R"({"ok":true,"job_id":")" + id +
                              R"(","status":"queued","syntax":"fprint","queued_file":")" + id + R"(.bon"})");
    // The job file holds the letter â as the single byte E2, not as the two UTF-8 bytes, and each
    // line, the last included, ends in CRLF.
    EXPECT_EQ(ReadBytes(scan / (id + ".bon")),
              "S,1,______,_,__;P\xE2ine alba;3.50;2;1;1;1;0;0;buc\r\nT,1,______,_,__;0;20.00;;;;\r\n");
    // The finished job must be alone under its id; a leftover temporary copy would fail here.
    EXPECT_FALSE(fs::exists(scan / (id + ".tmp")));

    const Reply status = Send("GET", "/api/v1/status?job_id=" + id);
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, R"({"ok":true,"job_id":")" + id + R"(","status":"queued","result":{}})");
}

// Sends a receipt and then a Z report in the same not-ready state. The receipt is rejected with
// 409 and gets no job id, while the report is queued with a warning in its reply.
TEST_F(HttpServerTest, ZReportRequiredAdmitsOnlyReportJobs) {
    SetNotReady(kZMessage);
    const Reply receipt = Post(kReceiptRequest);
    EXPECT_EQ(receipt.status, 409);
    EXPECT_EQ(
        receipt.body,
        R"({"ok":false,"status":"rejected","error":{"code":"PRINTER_NOT_READY","message":"ErrorCode:DailyZNeedsToBePrinted\n#Trebuie listat raportul Z"}})");

    const Reply report = Post(kZOnlyRequest);
    ASSERT_EQ(report.status, 200) << report.body;
    const std::string id = JsonStringField(report.body, "job_id");
    EXPECT_TRUE(IsNewJobId(id)) << id;
    EXPECT_EQ(
        report.body,
        R"({"ok":true,"job_id":")" + id +
            R"(","status":"queued","syntax":"fprint","warning":{"code":"QUEUED_REPORT_WHILE_Z_REQUIRED","message":"Printer is not ready for receipts, but report command was allowed"},"queued_file":")" +
            id + R"(.bon"})");
    EXPECT_EQ(ReadBytes(scan / (id + ".bon")), "Z,1,______,_,__;\r\n");
}

// Two conditions must hold to pass while not ready: the message speaks of a due Z report, and the
// job consists of report lines. A blank line or an H line is tolerated beside a report, but H
// alone does not count as one. A single S line or an unknown one, "69,3", spoils the whole job.
// Lack of paper ("Lipsa hartie") blocks even a pure Z job, and a blank message is replaced by a
// default text.
TEST(CheckPrinterReadyTest, ReportOnlyJobsPassWhenAZReportIsAnnounced) {
    const std::vector<std::string> zOnly = {"Z,1,______,_,__;"};
    const std::vector<std::string> reports = {" ", "H,1,______,_,__;x", "X,1,______,_,__;",
                                              "F,1,______,_,__;1"};
    const std::vector<std::string> headerOnly = {"H,1,______,_,__;x"};
    const std::vector<std::string> receipt = {"Z,1,______,_,__;", "S,1,______,_,__;a;1;1;1;1;1;0;0;"};
    const std::vector<std::string> unknownLine = {"Z,1,______,_,__;", "69,3"};
    const struct {
        std::string message;
        // Points at the vectors above, which therefore have to be declared before the table and
        // outlive it.
        const std::vector<std::string>* lines;
        bool ok;
        bool warning;
        std::string outMessage;
    } cases[] = {
        {kZMessage, &zOnly, true, true, kZMessage},
        {"raport z necesar", &reports, true, true, "raport z necesar"},
        {"Depasire 24h", &zOnly, true, true, "Depasire 24h"},
        {"z ... depasire", &zOnly, true, true, "z ... depasire"},
        {kZMessage, &headerOnly, false, false, kZMessage},
        {kZMessage, &receipt, false, false, kZMessage},
        {kZMessage, &unknownLine, false, false, kZMessage},
        {"Lipsa hartie", &zOnly, false, false, "Lipsa hartie"},
        {"  ", &zOnly, false, false, "Printer is not ready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ReadinessCheck check = [&c](std::string& message) {
            message = c.message;
            return false;
        };
        // Starts as the opposite of the expected value, so the row passes only if the function
        // really sets it.
        bool warning = !c.warning;
        std::string message;
        EXPECT_EQ(CheckPrinterReady(check, *c.lines, warning, message), c.ok);
        EXPECT_EQ(warning, c.warning);
        EXPECT_EQ(message, c.outMessage);
    }
}

// The first thrown text contains "24h RAPORT Z" on purpose: the same words in an ordinary message
// would let the Z job through, but a failed check must not, whatever its text says. The integer
// covers things thrown that are not std::exception. A default-constructed check gets its own
// message, which shows that it is recognised and not called.
TEST(CheckPrinterReadyTest, FailingOrMissingCheckIsNotReady) {
    const std::vector<std::string> zOnly = {"Z,1,______,_,__;"};
    const struct {
        ReadinessCheck check;
        std::string message;
    } cases[] = {
        {[](std::string&) -> bool { throw std::runtime_error("24h RAPORT Z link down"); },
         "Health check failed: 24h RAPORT Z link down"},
        {[](std::string&) -> bool { throw 5; }, "Health check failed with unknown error"},
        {ReadinessCheck(), "Main form is not available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Starts true so that the function has to clear it.
        bool warning = true;
        std::string message;
        EXPECT_FALSE(CheckPrinterReady(c.check, zOnly, warning, message));
        EXPECT_FALSE(warning);
        EXPECT_EQ(message, c.message);
    }
}

// The server itself counts as healthy throughout: the status stays 200 and "ok" stays true, and
// only the printer part reports the trouble. The message's byte E2 must arrive as C3 A2, because
// JSON is sent as UTF-8.
TEST_F(HttpServerTest, HealthReportsNotReadyAndFailuresAsUtf8) {
    SetNotReady("Imprimanta nu r\xE2spunde");
    Reply reply = Send("GET", "/api/v1/health");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body,
              "{\"ok\":true,\"service\":\"tambo-driver\",\"server\":\"running\",\"printer\":{\"ready\":false,"
              "\"status\":\"not_ready\",\"error\":\"Imprimanta nu r\xC3\xA2spunde\"}}");
    {
        // The check runs on the server's threads, so the flag is changed under the lock.
        std::lock_guard guard(readyLock);
        throwInCheck = true;
    }
    reply = Send("GET", "/api/v1/health");
    EXPECT_EQ(
        reply.body,
        R"({"ok":true,"service":"tambo-driver","server":"running","printer":{"ready":false,"status":"not_ready","error":"Health check failed: port closed"}})");
}

// Each job is a combination of files. A job file in the scan folder alone means queued, and
// together with an answer it means processing; an answer with a BonOK file means printed; a BonERR
// file outweighs a BonOK one. The id is echoed as asked, apart from trimming and replaced
// characters, and a .bon ending in any case is ignored in the search. The name itself is
// case-sensitive, so HTTP_A is not found. The last row sends nine forbidden characters and gets
// nine underscores back.
TEST_F(HttpServerTest, StatusFollowsTheJobFolders) {
    const std::string answer = "[Answer]\r\nCommandName=PrintReceipt\r\nDeviceSerial=DT123\r\n";
    PutJob("", "http_a.bon");
    PutJob("BonANSWER", "http_b.bon", answer);
    PutJob("", "http_b.bon");
    PutJob("BonANSWER", "http_c.bon", answer);
    PutJob("BonOK", "http_c.bon");
    PutJob("BonERR", "http_d.bon", "S,1\r\n#Eroare 1\r\n  #Eroare 2  \r\n");
    PutJob("BonOK", "http_d.bon");
    // Shared by the processing and the printed rows, since the result is taken from the answer
    // file in both. The closing braces end the result and the whole reply.
    const std::string printed =
        R"("result":{"type":"receipt","CommandName":"PrintReceipt","DeviceSerial":"DT123"}})";
    const struct {
        std::string jobId;
        int status;
        std::string body;
    } cases[] = {
        {"http_a", 200, R"({"ok":true,"job_id":"http_a","status":"queued","result":{}})"},
        {"%20http_a.bon%20", 200, R"({"ok":true,"job_id":"http_a.bon","status":"queued","result":{}})"},
        {"http_a.BON", 200, R"({"ok":true,"job_id":"http_a.BON","status":"queued","result":{}})"},
        {"http_b", 200, R"({"ok":true,"job_id":"http_b","status":"processing",)" + printed},
        {"http_c.Bon", 200, R"({"ok":true,"job_id":"http_c.Bon","status":"printed",)" + printed},
        {"http_d", 200,
         R"({"ok":true,"job_id":"http_d","status":"failed","result":{},"error":{"code":"PRINT_FAILED","message":"#Eroare 1\n#Eroare 2"}})"},
        {"HTTP_A", 404,
         R"({"ok":false,"job_id":"HTTP_A","status":"not_found","result":{},"error":{"code":"JOB_NOT_FOUND","message":"Job was not found"}})"},
        {"..%2F..%2Fhttp_a", 404,
         R"({"ok":false,"job_id":".._.._http_a","status":"not_found","result":{},"error":{"code":"JOB_NOT_FOUND","message":"Job was not found"}})"},
        {"%3A%2F%5C%2A%3F%22%3C%3E%7C", 404,
         R"({"ok":false,"job_id":"_________","status":"not_found","result":{},"error":{"code":"JOB_NOT_FOUND","message":"Job was not found"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jobId);
        const Reply reply = Send("GET", "/api/v1/status?job_id=" + c.jobId);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
}

// Taken literally, "../secret" with .bon added would lead from the scan folder to the first file
// below, and "sub/http_x" to the second. Both exist, so a "not_found" reply cannot be down to a
// missing file.
TEST_F(HttpServerTest, JobIdWithPathCharactersStaysInsideTheScanFolder) {
    // Files that a path-walking id would reach, outside the job folders.
    WriteBytes(dir / "secret.bon", "x");
    fs::create_directories(scan / "sub");
    WriteBytes(scan / "sub" / "http_x.bon", "x");
    for (const char* id :
         {"../secret", "..%5Csecret", "sub/http_x", "%2Fetc%2Fpasswd", "BonOK/../../secret"}) {
        SCOPED_TRACE(id);
        const Reply reply = Send("GET", std::string("/api/v1/status?job_id=") + id);
        EXPECT_EQ(reply.status, 404);
        EXPECT_NE(reply.body.find(R"("status":"not_found")"), std::string::npos);
        // The id is echoed in the reply, so the absence of any slash shows that the cleaned form
        // is used there as well.
        EXPECT_EQ(reply.body.find('/'), std::string::npos) << reply.body;
    }
}

// Puts jobs into different states and compares the complete list for several limits. The limit is
// 10 by default, at least 1, and capped by what exists: 500 gives all 12. Text that is no number
// falls back to 10, and blanks around a number are ignored.
TEST_F(HttpServerTest, LatestListIsNewestFirstAndClampsTheLimit) {
    // 12 jobs spread over the folders; a queued file wins over its answer in this list.
    std::vector<std::string> names;
    for (int i = 1; i <= 12; ++i) {
        char name[32];
        // Two fixed digits keep the order of the names equal to the order in time; without the
        // padding, 10 would sort before 2.
        std::snprintf(name, sizeof name, "http_20240101_0000%02d_000_1.bon", i);
        names.push_back(name);
    }
    for (int i = 0; i < 12; ++i) {
        // Indexes 0, 3, 6 and 9 go to BonOK, the others to the scan folder. The lines below then
        // turn the three newest into special cases.
        PutJob(i % 3 == 0 ? "BonOK" : "", names[static_cast<std::size_t>(i)]);
    }
    PutJob("BonANSWER", names[11], "CommandName=reports\r\n");
    PutJob("BonANSWER", names[10], "CommandName=reports\r\n");
    // With its job file gone, index 10 has just an answer, which the list calls
    // "answer_available".
    fs::remove(scan / names[10]);
    PutJob("BonERR", names[9], "a\r\nb\r\n");
    // Neither this file nor the next may be listed: one lacks the http_ prefix, the other the .bon
    // ending.
    PutJob("", "not_http.bon");
    PutJob("", "http_other.txt");

    const auto entry = [&names](int index) {
        const std::string& name = names[static_cast<std::size_t>(index)];
        const std::string id = name.substr(0, name.size() - 4);
        // Asked for by its id, a job with both files would be "processing"; in this list it is
        // "queued" and shows no result.
        if (index == 11) {
            return R"({"job_id":")" + id + R"(","status":"queued","result":{}})";
        }
        if (index == 10) {
            return R"({"job_id":")" + id +
                   R"(","status":"answer_available","result":{"type":"report","CommandName":"reports"}})";
        }
        if (index == 9) {
            return R"({"job_id":")" + id +
                   R"(","status":"failed","result":{},"error":{"code":"PRINT_FAILED","message":"a\nb"}})";
        }
        return R"({"job_id":")" + id + R"(","status":")" + (index % 3 == 0 ? "printed" : "queued") +
               R"(","result":{}})";
    };
    // Builds the whole reply for the newest jobs, counting down from index 11. For a count of 3
    // that is 11, 10 and 9, with a comma before every entry but the first.
    const auto expected = [&entry](int count) {
        std::string jobs;
        for (int i = 11; i > 11 - count; --i) {
            jobs += (i < 11 ? "," : "") + entry(i);
        }
        return R"({"ok":true,"status":"latest","count":)" + std::to_string(count) + R"(,"jobs":[)" + jobs +
               "]}";
    };
    // In the last row the job_id is only blanks and counts as not given, so the list is returned
    // instead of a search for one job.
    const struct {
        const char* query;
        int count;
    } cases[] = {
        {"", 10},
        {"?limit=0", 1},
        {"?limit=500", 12},
        {"?limit=abc", 10},
        {"?limit=%203%20", 3},
        {"?limit=-4", 1},
        {"?job_id=%20%20&limit=2", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Reply reply = Send("GET", std::string("/api/v1/status") + c.query);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, expected(c.count));
    }
}

// The 105 names run from 1000 to 1104. The newest hundred end at 1005, so 1004 is the first one
// left out.
TEST_F(HttpServerTest, LatestListTakesAtMostOneHundred) {
    for (int i = 0; i < 105; ++i) {
        PutJob("", "http_" + std::to_string(1000 + i) + ".bon");
    }
    const Reply reply = Send("GET", "/api/v1/status?limit=500");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(
        reply.body.rfind(R"({"ok":true,"status":"latest","count":100,"jobs":[{"job_id":"http_1104")", 0), 0)
        << reply.body.substr(0, 120);
    EXPECT_NE(reply.body.find(R"("http_1005")"), std::string::npos);
    EXPECT_EQ(reply.body.find(R"("http_1004")"), std::string::npos);
}

TEST_F(HttpServerTest, LastReceiptIsTheNewestCompletedJob) {
    const std::string answer = "[Answer]\r\nCommandName=PrintReceipt\r\nSlipNumber=7\r\n";
    // Its name sorts after those of the completed jobs below, so it would win if queued jobs were
    // considered.
    PutJob("", "http_9.bon");  // queued jobs are not completed
    PutJob("BonOK", "http_1.bon");
    Reply reply = Send("GET", "/api/v1/last-receipt");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body,
              R"({"ok":true,"status":"printed","job_id":"http_1","result":{},"has_answer":false})");

    PutJob("BonANSWER", "http_2.bon", answer);
    PutJob("BonOK", "http_2.bon");
    reply = Send("GET", "/api/v1/last-receipt");
    EXPECT_EQ(
        reply.body,
        R"({"ok":true,"status":"printed","job_id":"http_2","result":{"type":"receipt","CommandName":"PrintReceipt","SlipNumber":"7"},"has_answer":true})");

    // The same job now has files in BonERR, BonOK and BonANSWER, and the error decides: the result
    // is empty and has_answer is missing. Of the seven lines the last five are 3, 4, 5, 6 and a
    // blank one, and the blank one is dropped.
    PutJob("BonERR", "http_2.bon", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n\r\n");
    reply = Send("GET", "/api/v1/last-receipt");
    EXPECT_EQ(
        reply.body,
        R"({"ok":true,"status":"failed","job_id":"http_2","result":{},"error":{"code":"PRINT_FAILED","message":"3\n4\n5\n6"}})");
}

// The setting is changed while the server runs, so it has to be read for each request. A value of
// blanks counts as empty. Reading requests report SETTINGS_ERROR, while printing reports the same
// text as QUEUE_ERROR.
TEST_F(HttpServerTest, MissingScanFolderSettingIsASettingsError) {
    settings->Get(base::keys::kScanFolder).SetValue("   ");
    const std::string expected = Error("SETTINGS_ERROR", "ScanFolder setting is empty");
    for (const char* path : {"/api/v1/status", "/api/v1/status?job_id=x", "/api/v1/last-receipt"}) {
        SCOPED_TRACE(path);
        const Reply reply = Send("GET", path);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.body, expected);
    }
    const Reply print = Post(kReceiptRequest);
    EXPECT_EQ(print.status, 500);
    EXPECT_EQ(print.body, Error("QUEUE_ERROR", "ScanFolder setting is empty"));
}

// Holds every health request inside the readiness check until ten are in there together, then lets
// them go. A peak of exactly 10 shows that the other six waited for a free place, and sixteen
// replies of 200 show that none of them was turned away.
TEST_F(HttpServerTest, ServesMoreClientsThanConnectionsOneBatchAtATime) {
    constexpr int kClients = 16;
    std::mutex lock;
    std::condition_variable changed;
    int active = 0;
    int peak = 0;
    bool release = false;
    onCheck = [&] {
        std::unique_lock guard(lock);
        peak = std::max(peak, ++active);
        changed.notify_all();
        // Waiting gives up the lock, so further requests can enter and be counted while this one
        // is held.
        changed.wait(guard, [&] { return release; });
        --active;
    };
    // Each client thread writes only its own element, so no lock is needed; the values are read
    // after the joins.
    std::vector<int> statuses(kClients, -1);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back(
            [&, i] { statuses[static_cast<std::size_t>(i)] = Send("GET", "/api/v1/health").status; });
    }
    {
        std::unique_lock guard(lock);
        // Nobody can leave before the release, so the count cannot jump past 10 and back, and
        // testing for equality is enough.
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return active == 10; }));
        // Set even if the wait above timed out, since clients stuck in the check would otherwise
        // block the joins below.
        release = true;
        changed.notify_all();
    }
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(peak, 10);
    EXPECT_EQ(statuses, std::vector<int>(kClients, 200));
}

// Twelve connections are more than the ten requests served at a time in the test above, so silent
// clients that each kept a place would shut out the real request. One of them has sent a head
// without its final blank line, which the server cannot treat as complete.
TEST_F(HttpServerTest, IdleConnectionsDoNotStopTheServer) {
    std::vector<int> idle;
    for (int i = 0; i < 12; ++i) {
        idle.push_back(Connect(port));
        ASSERT_GE(idle.back(), 0);
    }
    // Half a request that never ends.
    const std::string partial = "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n";
    ::send(idle[0], partial.data(), partial.size(), MSG_NOSIGNAL);
    const Reply reply = Send("GET", "/api/v1/health");
    EXPECT_EQ(reply.status, 200);
    for (const int fd : idle) {
        ::close(fd);
    }
}

// Starting a running server succeeds but changes nothing: address and port stay as they were. The
// second server cannot bind while the first holds the port and must not count as running after
// that. Once the first has stopped, the same object starts on the same port, so a failed start
// does not use it up.
TEST_F(HttpServerTest, StartTwiceKeepsTheServerAndStopFreesThePort) {
    std::string error;
    EXPECT_TRUE(server->Start("10.255.255.1", port + 1, error));
    EXPECT_EQ(server->GetAddress(), "127.0.0.1");
    EXPECT_EQ(server->GetPort(), port);

    // The empty last argument means no readiness check, which is why the final reply names the
    // main form as unavailable.
    TTamboHttpServer second(*settings, log, {});
    EXPECT_FALSE(second.Start(" 127.0.0.1 ", port, error));
    EXPECT_EQ(error.rfind("HTTP server start failed: ", 0), 0u) << error;
    EXPECT_FALSE(second.Running());

    server->Stop();
    EXPECT_FALSE(server->Running());
    // Without a server there is no reply to read a status from, and the helper reports -1.
    EXPECT_EQ(Send("GET", "/api/v1/health").status, -1);
    // The blanks around the address are accepted, so it is trimmed before use.
    EXPECT_TRUE(second.Start(" 127.0.0.1 ", port, error)) << error;
    EXPECT_EQ(
        Send("GET", "/api/v1/health").body,
        R"({"ok":true,"service":"tambo-driver","server":"running","printer":{"ready":false,"status":"not_ready","error":"Main form is not available"}})");
}

// Adds nothing to the fixture; it gives the queueing tests a suite name of their own while reusing
// the settings and the scan folder.
class QueueTest : public HttpServerTest {};

TEST_F(QueueTest, RefusesWhatCannotBeQueued) {
    const std::vector<std::string> lines = {"X,1,______,_,__;"};
    const std::vector<std::string> none;
    std::string error;
    std::string queued;
    EXPECT_FALSE(QueueFPrintLines(*settings, nullptr, "http_1", error, queued));
    EXPECT_EQ(error, "FPrintLines is NULL");
    EXPECT_FALSE(QueueFPrintLines(*settings, &none, "http_1", error, queued));
    EXPECT_EQ(error, "No FPrint commands to queue");
    // The value ends in a slash, which the error text no longer has. The folder is not created on
    // demand: a missing one is refused.
    settings->Get(base::keys::kScanFolder).SetValue((dir / "gone").string() + "/");
    EXPECT_FALSE(QueueFPrintLines(*settings, &lines, "http_1", error, queued));
    EXPECT_EQ(error, "ScanFolder does not exist: " + (dir / "gone").string());
    // Checked once after three refusals, so none of them may have set the output path.
    EXPECT_EQ(queued, "");
}

TEST_F(QueueTest, ATakenNameGetsANewJobIdAndNoFileIsReplaced) {
    const std::vector<std::string> lines = {"X,1,______,_,__;", "H,1,______,_,__;Text"};
    std::string error;
    std::string queued;
    // The id is cleaned like any other job name: blanks trimmed and the slash replaced, which
    // gives a_b.
    ASSERT_TRUE(QueueFPrintLines(*settings, &lines, " a/b ", error, queued)) << error;
    EXPECT_EQ(fs::path(queued), scan / "a_b.bon");
    EXPECT_EQ(ReadBytes(queued), "X,1,______,_,__;\r\nH,1,______,_,__;Text\r\n");

    const std::vector<std::string> other = {"Z,1,______,_,__;"};
    // Asks for the name that " a/b " turned into, so the clash arises after cleaning. The job is
    // still queued, under a newly made id, and callers must take the name from the returned path
    // and not from the id they passed.
    ASSERT_TRUE(QueueFPrintLines(*settings, &other, "a_b", error, queued)) << error;
    const std::string renamed = fs::path(queued).filename().string();
    EXPECT_EQ(fs::path(queued).extension(), ".bon");
    EXPECT_TRUE(IsNewJobId(fs::path(queued).stem().string())) << queued;
    EXPECT_EQ(ReadBytes(queued), "Z,1,______,_,__;\r\n");
    EXPECT_EQ(ReadBytes(scan / "a_b.bon"), "X,1,______,_,__;\r\nH,1,______,_,__;Text\r\n")
        << "first job kept";

    // The temporary file no longer carries the job's name, so a stray "c.tmp" is no one's business.
    PutJob("", "c.tmp", "someone else's");
    ASSERT_TRUE(QueueFPrintLines(*settings, &lines, "c", error, queued)) << error;
    EXPECT_EQ(fs::path(queued), scan / "c.bon");
    EXPECT_EQ(ReadBytes(scan / "c.tmp"), "someone else's");
    std::vector<std::string> expected = {"a_b.bon", "c.bon", "c.tmp", renamed};
    // One name is generated at run time, so the expected list is sorted here instead of being
    // written in order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ScanFolderEntries(), expected) << "no temporary file is left behind";
}

// Dots are kept, but with the slashes gone "../.." becomes the single name ".._.." and leads
// nowhere. Each bad character gives one underscore, so the length after trimming stays the same.
TEST(JobNamesTest, SanitizeReplacesPathAndWildcardCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"  http_1  ", "http_1"},
        {"a\\b/c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"../..", ".._.."},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(SanitizeJobName(in), out) << in;
    }
}

TEST(JobNamesTest, NewJobIdsAreTimestampedAndSortByTime) {
    std::string previous;
    for (int i = 0; i < 50; ++i) {
        const std::string id = NewJobId();
        EXPECT_TRUE(IsNewJobId(id)) << id;
        // In an id such as http_20240101_000001_000_1, 24 characters cover everything up to the
        // last underscore. The tail is left out because text order would put _10 before _9. Equal
        // values are allowed, since several ids can be made within the same instant.
        EXPECT_GE(id.substr(0, 24), previous) << id;
        previous = id.substr(0, 24);
    }
}

class AnswerFileTest : public ::testing::Test {
  protected:
    // Writes to the same path on every call, so each text replaces the one before it.
    fs::path Write(const std::string& text) {
        WriteBytes(dir / "answer.bon", text);
        return dir / "answer.bon";
    }
    TempDir dir;
};

// Lines without an equals sign or without a name are skipped, which also removes the [Answer]
// heading. Names repeat without regard to case: serial=2 replaces Serial=1 and brings its own
// spelling, and the empty second Gone removes the first. Only the first equals sign separates, so
// Text keeps a"b=c.
TEST_F(AnswerFileTest, ReadsPairsTheWayTheDriverWritesThem) {
    const fs::path path = Write(
        "[Answer]\r\n CommandName = Reports "
        "\r\nnoequals\r\n=orphan\r\nSerial=1\r\nserial=2\r\nGone=x\r\nGone=\r\n"
        "Type=hidden\r\nText=a\"b=c\r\n\r\n");
    AnswerValues values;
    std::string error;
    ASSERT_TRUE(ReadAnswerFile(path, values, error)) << error;
    const AnswerValues expected = {
        {"CommandName", "Reports"}, {"serial", "2"}, {"Type", "hidden"}, {"Text", "a\"b=c"}};
    EXPECT_EQ(values, expected);
    // The file's own Type stays among the values but is left out of the object, where "type" is
    // worked out from CommandName.
    EXPECT_EQ(BuildResultObject(values),
              R"({"type":"report","CommandName":"Reports","serial":"2","Text":"a\"b=c"})");

    // The assignment inside the call sets the error text just before it is passed by reference; a
    // missing file returns false and leaves that text as it was.
    EXPECT_FALSE(ReadAnswerFile(dir / "missing.bon", values, error = "untouched"));
    EXPECT_EQ(error, "untouched");
}

// "reports" must match as a whole, after trimming and without regard to case, so "reportsX" is an
// ordinary command. A longer name such as PrintReceiptClose still counts as a receipt. Without a
// CommandName the type is "unknown".
TEST_F(AnswerFileTest, TypeFollowsTheCommandName) {
    const std::pair<AnswerValues, const char*> cases[] = {
        {{{"CommandName", "REPORTS"}}, "report"},
        {{{"CommandName", " reports "}}, "report"},
        {{{"CommandName", "reportsX"}}, "command"},
        {{{"CommandName", "PrintReceiptClose"}}, "receipt"},
        {{{"CommandName", "GetDateTime"}}, "command"},
        {{{"Other", "1"}}, "unknown"},
        {{}, "unknown"},
    };
    for (const auto& [values, type] : cases) {
        const std::string result = BuildResultObject(values);
        EXPECT_EQ(result.rfind(std::string(R"({"type":")") + type + "\"", 0), 0u) << result;
    }
}

TEST_F(AnswerFileTest, FailedJobMessageTakesHashLinesElseTheLastFive) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"S,1\r\n  #Eroare: hartie  \r\n#\r\nT,1\r\n#Cod 5\r\n", "#Eroare: hartie\n#\n#Cod 5"},
        {"1\r\n2\r\n3\r\n4\r\n  \r\n6\r\n7\r\n", "3\n4\n6\n7"},
        {"only\n", "only"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadFailedJobMessage(Write(c.text)), c.message);
    }
    // A missing file gives the same empty text as an empty one, so a caller cannot tell the two
    // apart.
    EXPECT_EQ(ReadFailedJobMessage(dir / "missing.bon"), "");
}

}  // namespace
}  // namespace tambo::httpapi
