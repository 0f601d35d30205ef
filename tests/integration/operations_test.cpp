// The operation endpoints of the running headless program over loopback: device information,
// reports, cash, the set-up endpoints behind the administration token, and port detection.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "config/logo.h"
#include "config/logo_text.h"
#include "config/picture_decoder.h"
#include "headless_fixture.h"
#include "picture_files.h"

namespace tambo::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The tests send requests to the running program and judge them from two sides: the status and
// JSON of the answer, and the emulated register's state and ledger, which show what was really
// carried out. Post and Get hand back the status with the parsed body, from which Code and Message
// take the error. Where the register has to misbehave, a test sets this on emu before the request
// and sets it back before the next normal one. The requests of a test share one register, so later
// amounts and counts build on earlier ones.
class OperationsTest : public HeadlessFixture {
  protected:
    // The long read timeout is needed because some answers come only after the register has done
    // its work, such as a report or a port detection.
    httplib::Client Client() {
        httplib::Client client("127.0.0.1", httpPort);
        client.set_read_timeout(60s);
        return client;
    }

    // A JSON answer with its status; the test fails when none came.
    std::pair<int, Json> Post(const std::string& path, const std::string& body,
                              const httplib::Headers& headers = {}) {
        auto client = Client();
        const auto res = client.Post(path.c_str(), headers, body, "application/json");
        if (!res) {
            ADD_FAILURE() << "no answer to " << path;
            // 0 is no HTTP status, so the caller's own comparison fails as well.
            return {0, Json()};
        }
        // With exceptions off, a body that is not JSON gives a discarded value instead of a throw,
        // and the status still reaches the caller.
        return {res->status, Json::parse(res->body, nullptr, false)};
    }

    std::pair<int, Json> Get(const std::string& path) {
        auto client = Client();
        const auto res = client.Get(path.c_str());
        if (!res) {
            ADD_FAILURE() << "no answer to " << path;
            return {0, Json()};
        }
        return {res->status, Json::parse(res->body, nullptr, false)};
    }

    // The ASSERTs leave only this method: after a failure the calling test runs on, with the
    // failure recorded.
    void PrintZReport() {
        const auto [status, body] =
            Post("/api/v1/print", R"({"syntax":"fprint","commands":["Z,1,______,_,__;1;"]})");
        ASSERT_EQ(status, 200) << body.dump();
        // Filed once the Z report is through (the start-up Z may already be in the ledger).
        ASSERT_TRUE(WaitForPath(scan / "BonOK" / (body.value("job_id", "") + ".bon"), 30s))
            << program->Output();
    }

    // A body without an error object, such as a successful one, gives an empty code. The body must
    // be a JSON object, because value() throws on anything else.
    static std::string Code(const Json& body) {
        return body.value("error", Json::object()).value("code", "");
    }
    static std::string Message(const Json& body) {
        return body.value("error", Json::object()).value("message", "");
    }
};

TEST_F(OperationsTest, DeviceInformationIsTheRegistersOwn) {
    StartProgram();
    const auto [status, body] = Get("/api/v1/device");
    ASSERT_EQ(status, 200) << body.dump();
    // The body is const, so indexing cannot add a missing key and needs the key to be there. The
    // status is therefore asserted first.
    const Json& device = body["device"];
    EXPECT_EQ(device["model"], "ED311");
    EXPECT_EQ(device["serial_number"], emu.State().serialNumber);
    // The letters follow the order of the register's table: A is index 0 and D is index 3.
    EXPECT_EQ(device["vat_rates"]["A"], emu.State().vatRates[0]);
    EXPECT_EQ(device["vat_rates"]["D"], emu.State().vatRates[3]);
    EXPECT_EQ(device["header_lines"].size(), 5u);
    EXPECT_EQ(device["last_z"], emu.State().zCounter);
    EXPECT_FALSE(device["date_time"].get<std::string>().empty());
    EXPECT_FALSE(device["status"].empty());
    EXPECT_TRUE(LedgerOf("cash_in").empty()) << "reading the cash moved it";
}

TEST_F(OperationsTest, ReportAsTextIsWhatTheRegisterPrints) {
    StartProgram();
    // Printed first so that the range from 1 to the last Z surely holds a report.
    PrintZReport();
    // The ledger may hold reports already, so the test counts the increase and not the total.
    const size_t before = LedgerOf("report").size();
    const std::string last = std::to_string(emu.State().zCounter);
    // Both requests share this part, so they differ only in their output. With a counter of 2 it
    // asks for reports 1 to 2 in detail.
    const std::string range = R"("by":"z","first":1,"last":)" + last + R"(,"detail":"detailed")";
    const auto [printed, printBody] = Post("/api/v1/reports/periodic", "{" + range + R"(,"output":"print"})");
    ASSERT_EQ(printed, 200) << printBody.dump();
    const auto reports = LedgerOf("report");
    ASSERT_EQ(reports.size(), before + 1);

    const auto [shown, textBody] = Post("/api/v1/reports/periodic", "{" + range + R"(,"output":"text"})");
    ASSERT_EQ(shown, 200) << textBody.dump();
    // The printed copy is the reference, line for line. No Z report may come between the two
    // requests, or the register could have more to tell the second time.
    EXPECT_EQ(textBody["lines"].get<std::vector<std::string>>(), reports.back().lines);
    EXPECT_EQ(LedgerOf("report").size(), before + 1) << "the text report was printed too";
    EXPECT_TRUE(program->WaitForOutput(
        "(Raport) Linii de raport citite: " + std::to_string(reports.back().lines.size()), 10s))
        << program->Output();
}

TEST_F(OperationsTest, BadReportRequestsAreRefusedBeforeTheRegister) {
    StartProgram();
    PrintZReport();
    const size_t before = LedgerOf("report").size();
    const int lastZ = emu.State().zCounter;
    // An empty messagePart is found in any text at position 0, so such a case checks only the
    // status and the code.
    struct Case {
        std::string body;
        int status;
        std::string code;
        std::string messagePart;
    };
    // With a last Z of 2 the first case asks for 1 to 3, and the refusal must name 2. Well-formed
    // values that make an impossible range give BAD_RANGE, while a date in another format or an
    // unknown output gives BAD_REQUEST.
    const Case cases[] = {
        {R"({"by":"z","first":1,"last":)" + std::to_string(lastZ + 1) + R"(,"output":"print"})", 400,
         "BAD_RANGE", "ultimul raport Z este " + std::to_string(lastZ)},
        {R"({"by":"z","first":3,"last":2,"output":"text"})", 400, "BAD_RANGE", ""},
        {R"({"by":"date","start":"2024-03-07","end":"2024-03-01","output":"print"})", 400, "BAD_RANGE", ""},
        {R"({"by":"date","start":"07.03.2024","end":"2024-03-08","output":"print"})", 400, "BAD_REQUEST", ""},
        {R"({"by":"z","first":1,"last":1,"output":"screen"})", 400, "BAD_REQUEST", ""},
        {"", 400, "EMPTY_BODY", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto [status, body] = Post("/api/v1/reports/periodic", c.body);
        EXPECT_EQ(status, c.status) << body.dump();
        EXPECT_EQ(Code(body), c.code);
        EXPECT_NE(Message(body).find(c.messagePart), std::string::npos) << Message(body);
    }
    EXPECT_EQ(LedgerOf("report").size(), before) << "a refused request printed a report";
}

TEST_F(OperationsTest, StandardReportAndTheZOperatorReportsPassword) {
    StartProgram();
    const auto [status, body] = Post("/api/v1/reports/standard", R"({"report":"x_departments"})");
    EXPECT_EQ(status, 200) << body.dump();
    // 409 tells a well-formed request that cannot be carried out as things stand from a malformed
    // one, which gets 400. The message has to name the setting concerned.
    const auto [refused, refusedBody] = Post("/api/v1/reports/standard", R"({"report":"z_operators"})");
    EXPECT_EQ(refused, 409) << refusedBody.dump();
    EXPECT_NE(Message(refusedBody).find("ZOperatorReportPassword"), std::string::npos);
}

TEST_F(OperationsTest, CashFollowsTheCashWindowsRules) {
    StartProgram();
    struct Case {
        std::string body;
        int status;
        std::string messagePart;
    };
    // The order matters, as every case works on the cash left by those before it. After 100.00 in,
    // taking out 100.01 is one hundredth too much. The 0.004 is a JSON number and comes to 0.00 at
    // two decimals, so it counts as no amount. In "20,50" the comma is a decimal comma.
    const Case cases[] = {
        {R"({"operation":"in","amount":"100.00"})", 200, ""},
        {R"({"operation":"out","amount":"100.01"})", 400, "Valoare este prea mare"},
        {R"({"operation":"out","amount":0.004})", 400, "Introduceti suma"},
        {R"({"operation":"out","amount":"abc"})", 400, "nu este o valoare"},
        {R"({"operation":"out","amount":"20,50"})", 200, ""},
        {R"({"operation":"sideways","amount":"1"})", 400, "operation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto [status, body] = Post("/api/v1/cash", c.body);
        EXPECT_EQ(status, c.status) << body.dump();
        if (c.status != 200) {
            EXPECT_NE(Message(body).find(c.messagePart), std::string::npos) << Message(body);
        }
    }
    // Of the six requests only the two answered with 200 may leave an entry.
    EXPECT_EQ(LedgerOf("cash_in").size(), 1u);
    EXPECT_EQ(LedgerOf("cash_out").size(), 1u);
    // 100.00 in less 20.50 out, from an empty drawer.
    EXPECT_EQ(emu.State().cash, base::Money::Parse("79.5").value());
}

TEST_F(OperationsTest, CashUnderAKeyMovesOnceWhateverHappensToTheAnswer) {
    StartProgram();
    const std::string k1 = R"("idempotency_key":"cash-k1")";
    const auto [first, firstBody] = Post("/api/v1/cash", R"({"operation":"in","amount":"20.50",)" + k1 + "}");
    ASSERT_EQ(first, 200) << firstBody.dump();
    // 20.5 and 20.50 are the same amount, so this is a repeat of the first request: amounts are
    // compared by value, not as text.
    const auto [again, againBody] = Post("/api/v1/cash", R"({"operation":"in","amount":"20.5",)" + k1 + "}");
    ASSERT_EQ(again, 200) << againBody.dump();
    EXPECT_EQ(againBody.value("replayed", false), true);
    // The repeat gives the cash of the first answer.
    EXPECT_EQ(againBody["cash"], firstBody["cash"]);
    // Another amount under a used key is a different request. It must be neither carried out nor
    // answered with the old result.
    const auto [other, otherBody] = Post("/api/v1/cash", R"({"operation":"in","amount":"21",)" + k1 + "}");
    EXPECT_EQ(other, 409);
    EXPECT_EQ(Code(otherBody), "IDEMPOTENCY_KEY_REUSED");
    EXPECT_EQ(LedgerOf("cash_in").size(), 1u);

    // The register carries out the withdrawal but its answers never come: its cash tells.
    const base::Money before = emu.State().cash;
    // The amount limits the loss to the withdrawal itself. Reading the cash, by which the program
    // finds out what happened, still gets its answer.
    emu.SetAnswerLostFor(70, "-5.25", -1);
    const std::string k2 = R"("idempotency_key":"cash-k2")";
    const auto [lost, lostBody] = Post("/api/v1/cash", R"({"operation":"out","amount":"5.25",)" + k2 + "}");
    emu.SetAnswerLostFor(70, "", 0);
    ASSERT_EQ(lost, 200) << lostBody.dump();
    // The cash must fall by exactly 5.25: a withdrawal sent twice would take 10.50.
    EXPECT_EQ(emu.State().cash, before - base::Money::Parse("5.25").value());
    // The outcome worked out from the cash was kept under the key, so the retry is replayed and
    // the ledger below still shows one withdrawal.
    const auto [retry, retryBody] = Post("/api/v1/cash", R"({"operation":"out","amount":"5.25",)" + k2 + "}");
    EXPECT_EQ(retry, 200) << retryBody.dump();
    EXPECT_EQ(retryBody.value("replayed", false), true);
    EXPECT_EQ(LedgerOf("cash_out").size(), 1u);

    // A refusal moves nothing, so the same key may try again.
    emu.SetErrorNumber(70, 5);
    const std::string k3 = R"("idempotency_key":"cash-k3")";
    const auto [refused, refusedBody] = Post("/api/v1/cash", R"({"operation":"in","amount":"1",)" + k3 + "}");
    // 502 because the refusal came from the register behind the program, not from the request.
    EXPECT_EQ(refused, 502) << refusedBody.dump();
    emu.SetErrorNumber(70, 0);
    const auto [later, laterBody] = Post("/api/v1/cash", R"({"operation":"in","amount":"1",)" + k3 + "}");
    EXPECT_EQ(later, 200) << laterBody.dump();
    EXPECT_FALSE(laterBody.value("replayed", false));
    // The 20.50 and this last 1 make two; the refused attempt left no entry.
    EXPECT_EQ(LedgerOf("cash_in").size(), 2u);
}

TEST_F(OperationsTest, CashMovementLeftPendingByACrashIsSettledFromTheRegistersCash) {
    const base::Money cash = emu.State().cash;
    const base::Money ten = base::Money::FromUnits(10);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Builds one line of the key file: the time in seconds since 1970, the record and the key,
    // parted by tabs. The record holds the state, the direction, the amount and the cash before
    // the movement.
    const auto entry = [&](const std::string& key, const std::string& record) {
        return std::to_string(now) + "\t" + record + "\t" + key + "\r\n";
    };
    // Before: the cash the crashed request saw before it sent the deposit of 10.
    WriteBytes(dir / "http-cash-keys.txt",
               "# keys\r\n" + entry("went-through", "pending in 10.00 " + (cash - ten).ToFixed2()) +
                   entry("never-sent", "pending in 10.00 " + cash.ToFixed2()) +
                   entry("moved-since", "pending in 10.00 " + (cash + ten + ten).ToFixed2()));
    // Started only after the file is written, so that the program finds the records as a crashed
    // run would have left them.
    StartProgram();
    // One retry of a request found pending. As the cases share a register, deposits is a running
    // total and not the number made by that case.
    struct Case {
        const char* key;
        int status;
        bool replayed;
        size_t deposits;  // in the register's ledger afterwards
    };
    // Say the register holds 50. went-through noted 40, and 40 + 10 is 50, so the deposit was made
    // and is replayed. never-sent noted 50, nothing moved, so the deposit is made now and the cash
    // becomes 60. moved-since noted 70, and the cash is neither 70 nor 80, so nobody can tell and
    // it is refused. Its note lies 20 above the start because one only 10 above would equal the 60
    // left by the case before.
    const Case cases[] = {
        {"went-through", 200, true, 0},
        {"never-sent", 200, false, 1},
        {"moved-since", 409, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto [status, body] =
            Post("/api/v1/cash",
                 R"({"operation":"in","amount":"10","idempotency_key":")" + std::string(c.key) + "\"}");
        EXPECT_EQ(status, c.status) << body.dump();
        EXPECT_EQ(body.value("replayed", false), c.replayed);
        EXPECT_EQ(LedgerOf("cash_in").size(), c.deposits);
        if (c.status == 409) {
            EXPECT_EQ(Code(body), "CASH_IN_DOUBT");
        }
    }
}

TEST_F(OperationsTest, BusyWhileAReceiptPrints) {
    StartProgram();
    emu.SetAnswerDelay(300ms);  // a 14-command receipt keeps the link about 4 s
    DropJob("long.bon", LongReceipt(12));
    // Waits for the register's own open receipt. A request sent right after the drop could arrive
    // before the job is taken up and be answered normally.
    ASSERT_TRUE(WaitUntil([&] { return emu.State().receipt.kind != emulator::ReceiptKind::None; }, 30s))
        << program->Output();
    // The request is turned away at once with a code of its own and does not wait for the receipt
    // to end.
    const auto [status, body] = Get("/api/v1/device");
    EXPECT_EQ(status, 503) << body.dump();
    EXPECT_EQ(Code(body), "BUSY");
    // The delay has done its part, and without it the rest of the receipt prints quickly.
    emu.SetAnswerDelay(0ms);
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "long.bon", 60s)) << program->Output();
    const auto [after, afterBody] = Get("/api/v1/device");
    EXPECT_EQ(after, 200) << afterBody.dump();
}

TEST_F(OperationsTest, SetUpEndpointsNeedTheTokenAndAreClosedToWebPages) {
    StartProgram("HttpAdminToken=s3cret-token\r\n");
    const std::string rates = R"({"A":"21","B":"11","C":"5","D":"Scutita"})";
    struct Case {
        const char* name;
        httplib::Headers headers;
        std::string code;
    };
    // The wrong token differs only in the case of its last letter, so the comparison has to be
    // exact. The web page sends the right token and an origin on this very machine, so its Origin
    // header alone must cause the refusal, which the separate code proves.
    const Case cases[] = {
        {"no token", {}, "FORBIDDEN"},
        {"wrong token", {{"Authorization", "Bearer s3cret-tokeN"}}, "FORBIDDEN"},
        {"not bearer", {{"Authorization", "s3cret-token"}}, "FORBIDDEN"},
        {"web page",
         {{"Authorization", "Bearer s3cret-token"}, {"Origin", "http://127.0.0.1:4040"}},
         "ORIGIN_NOT_ALLOWED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Client();
        const auto res = client.Post("/api/v1/config/vat-rates", c.headers, rates, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403) << res->body;
        EXPECT_EQ(Code(Json::parse(res->body)), c.code);
        // Without this header a browser keeps the answer from the page's script.
        EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    }
    auto client = Client();
    // A browser asks with OPTIONS before it sends a cross-origin POST with an Authorization
    // header. When that is refused, the POST is not sent at all.
    const auto preflight = client.Options("/api/v1/config/logo", {{"Origin", "http://evil.example"},
                                                                  {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 403);
    EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
    EXPECT_EQ(emu.State().vatRates[0], "19.00") << "a refused request changed the rates";

    const httplib::Headers token = {{"Authorization", "Bearer s3cret-token"}};
    // The token is right here, so the 400 comes from the rates: B is 101, more than a hundred
    // percent, and the message has to name B.
    const auto [bad, badBody] =
        Post("/api/v1/config/vat-rates", R"({"A":"21","B":"101","C":"5","D":"0"})", token);
    EXPECT_EQ(bad, 400) << badBody.dump();
    EXPECT_EQ(Message(badBody), "Cota B: Valoare incorecta");
    // The same body that was refused above now passes, with the word for D beside the numeric
    // rates. A was sent as 21 and comes back as 21.00, in the form the register keeps.
    const auto [ok, okBody] = Post("/api/v1/config/vat-rates", rates, token);
    ASSERT_EQ(ok, 200) << okBody.dump();
    EXPECT_EQ(emu.State().vatRates[0], "21.00");
    EXPECT_EQ(okBody["vat_rates"]["A"], "21.00");
}

TEST_F(OperationsTest, LogoUploadReachesTheRegisterAsTheFittedBitmap) {
    StartProgram("HttpAdminToken=s3cret-token\r\n");
    // A wide picture with a black band: fitted to 384 x 192/2 and reduced to black and white.
    std::vector<std::uint8_t> pixels(768 * 192 * 3, 255);
    // Rows 60 to 129 and columns 100 to 699 turn dark, which leaves a white border on every side.
    // The value 20 is nearly black but not quite, so the reduction to two colours has something to
    // decide.
    for (int y = 60; y < 130; ++y) {
        for (int x = 100; x < 700; ++x) {
            // Three bytes make a pixel and rows follow each other without gaps: x 100 in row 60
            // starts at (60 * 768 + 100) * 3 = 138540.
            std::fill_n(pixels.begin() + (y * 768 + x) * 3, 3, 20);
        }
    }
    const std::string png = config::testing::WritePng(768, 192, 3, pixels);
    config::Picture picture;
    config::MonoBitmap logo;
    std::string error;
    // The expected bitmap is made with the program's own decoder and fitting, so this test is
    // about the upload and not about how a picture is fitted. The second step runs only if the
    // first succeeded, so the error shown belongs to the step that failed.
    ASSERT_TRUE(config::DecodePicture(png, picture, error) && config::PrepareLogo(picture, logo, error))
        << error;

    const httplib::Headers token = {{"Authorization", "Bearer s3cret-token"}};
    auto client = Client();
    // The content type claims a PNG, so the refusal has to come from looking at the bytes.
    const auto garbage = client.Post("/api/v1/config/logo", token, std::string("not a picture"), "image/png");
    ASSERT_TRUE(garbage);
    EXPECT_EQ(garbage->status, 400) << garbage->body;
    EXPECT_EQ(Code(Json::parse(garbage->body)), "INVALID_IMAGE");

    const auto sent = client.Post("/api/v1/config/logo", token, png, "image/png");
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->status, 200) << sent->body;
    // Compared byte for byte with the encoded file, header included.
    EXPECT_EQ(emu.LogoBitmap(), config::EncodeMonoBmp(logo));
    // Storing the bitmap is not enough: the option to print it must be on after the upload too.
    EXPECT_EQ(emu.PrinterOption("LogoPrint"), "1");
}

TEST_F(OperationsTest, SetUpIsOffWithoutAToken) {
    StartProgram();
    // A header with nothing after Bearer must not match a setting that is not there.
    // ADMIN_DISABLED also tells this state from a wrong token, which gives FORBIDDEN.
    const auto [status, body] = Post("/api/v1/config/vat-rates", R"({"A":"21","B":"11","C":"5","D":"0"})",
                                     {{"Authorization", "Bearer "}});
    EXPECT_EQ(status, 403);
    EXPECT_EQ(Code(body), "ADMIN_DISABLED");
}

TEST_F(OperationsTest, PortDetectionStopsTheDriverMeanwhileAndStartsItAgain) {
    StartProgram();
    // The answer carries the result, so the request lasts as long as the probing and has to fit
    // into the client's read timeout.
    const auto [status, body] = Post("/api/v1/ports/detect", "");
    ASSERT_EQ(status, 200) << body.dump();
    EXPECT_EQ(body["found"], true) << body.dump();
    EXPECT_EQ(body["port"], emu.PortPath());
    EXPECT_EQ(body["speed"], "115200");
    // Each probe's progress is shown; the driver was stopped before the probes and started after.
    ASSERT_TRUE(program->WaitForOutput("(Auto Detect) " + emu.PortPath() + ": Gasit", 10s))
        << program->Output();
    ASSERT_TRUE(program->WaitForOutput("Driver pornit", 10s));
    const std::string out = program->Output();
    const size_t stopped = out.find("Driver oprit");
    ASSERT_NE(stopped, std::string::npos) << out;
    // A text that is not found gives npos, the largest value, which would satisfy this comparison.
    // The wait above has already shown that the probe's line is there.
    EXPECT_LT(stopped, out.find("(Auto Detect)"));
    // The search starts at the stop because the same line may stand earlier in the output, from
    // the program's start.
    EXPECT_LT(out.find("(Auto Detect)"), out.find("Driver pornit", stopped));
    // A printed receipt proves that the driver works again, which its log line alone would not.
    DropJob("after.bon", LongReceipt(1));
    EXPECT_TRUE(WaitForPath(scan / "BonOK" / "after.bon", 60s)) << program->Output();
}

TEST_F(OperationsTest, NewVatRatesReachTheRunningDriver) {
    StartProgram("HttpAdminToken=s3cret-token\r\n");
    // The driver reads the rates for its first receipt and keeps them.
    DropJob("old.bon", {S + "Paine;2.50;1;1;0;19%;0;0;BUC", T + "0;2.50;;;;"});
    // This receipt has to be filed before the rates change. Otherwise the driver could read its
    // table for the first time afterwards, and the test would pass without any refresh.
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "old.bon", 30s)) << program->Output();
    PrintZReport();  // the register takes new rates only right after a Z report
    const auto [ok, okBody] = Post("/api/v1/config/vat-rates", R"({"A":"21","B":"11","C":"5","D":"0"})",
                                   {{"Authorization", "Bearer s3cret-token"}});
    // Ends the test if the register did not take the rates, since a refusal of new.bon would then
    // say nothing about the driver.
    ASSERT_EQ(ok, 200) << okBody.dump();
    // A sale at the new rate finds it (with the old table it would be "not found" and refused).
    DropJob("new.bon", {S + "Paine;2.50;1;1;0;21%;0;0;BUC", T + "0;2.50;;;;"});
    // The program was not restarted, so success means the running driver gave up the rates it had
    // kept.
    EXPECT_TRUE(WaitForPath(scan / "BonOK" / "new.bon", 30s)) << program->Output();
}

}  // namespace
}  // namespace tambo::testing
