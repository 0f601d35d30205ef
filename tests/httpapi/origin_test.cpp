// The allowlist of web pages (HttpAllowedOrigins): pages not on it get nothing from the API.
#include <gtest/gtest.h>

#include <string>

#include "httpapi/origin_policy.h"
#include "server_fixture.h"

namespace tambo::httpapi {
namespace {

// Stands for a request without an Origin header, which is not the same as the header text "null".
constexpr const char* kNoOrigin = nullptr;

// Entries are split at semicolons and commas and trimmed. A star anywhere, or a list without
// entries, lets every page in. Letter case and a closing slash in the setting make no difference,
// but scheme and port do.
TEST(OriginPolicyTest, ReadsTheSettingByTable) {
    const struct {
        const char* setting;
        const char* origin;
        bool refused;
    } cases[] = {
        {"*", "https://anything.example", false},
        {"", "https://anything.example", false},
        {" ; , ", "https://anything.example", false},
        {"https://a.example;*", "https://b.example", false},
        {"https://a.example", "https://a.example", false},
        {"https://a.example", "HTTPS://A.EXAMPLE", false},
        {"https://a.example/", "https://a.example", false},
        {" https://a.example , http://localhost:3000 ", "http://localhost:3000", false},
        {"https://a.example;http://localhost:3000", "http://localhost:3001", true},
        {"https://a.example", "https://a.example.evil.example", true},
        {"https://a.example", "http://a.example", true},
        {"https://a.example", "null", true},
        {"https://a.example;null", "null", false},
        {"https://a.example", kNoOrigin, false},
    };
    for (const auto& c : cases) {
        // A std::string must not be built from a null pointer, so a missing origin is replaced
        // before the texts are joined.
        SCOPED_TRACE(std::string(c.setting) + " / " + (c.origin ? c.origin : "(none)"));
        const std::string origin = c.origin ? c.origin : "";
        const OriginPolicy policy(c.setting);
        // Refuses takes a pointer so that a missing header (null) stays distinct from an empty
        // one. The string it points to lives until the end of the loop body.
        EXPECT_EQ(policy.Refuses(c.origin ? &origin : nullptr), c.refused);
    }
}

// The base constructor has already started the server when this list is set, so the tests also
// show that a changed setting works without a restart.
class OriginTest : public HttpServerTest {
  protected:
    OriginTest() {
        settings->Get(base::keys::kHttpAllowedOrigins)
            .SetValue("https://shop.example, http://localhost:3000");
    }
};

// An allowed page gets its origin back exactly as it wrote it, upper case included, not as the
// setting spells it. "<missing>" is what Reply gives for a header that is not there.
TEST_F(OriginTest, OnlyAllowedPagesGetAnAnswerAndTheirOwnOriginBack) {
    const std::string refused = Error("ORIGIN_NOT_ALLOWED", "Origin is not allowed: https://evil.example");
    const struct {
        const char* method;
        const char* origin;
        int status;
        std::string allowOrigin;
    } cases[] = {
        {"GET", "https://shop.example", 200, "https://shop.example"},
        {"GET", "HTTP://LOCALHOST:3000", 200, "HTTP://LOCALHOST:3000"},
        {"GET", kNoOrigin, 200, "<missing>"},
        {"GET", "https://evil.example", 403, "<missing>"},
        {"OPTIONS", "https://shop.example", 200, "https://shop.example"},
        {"OPTIONS", "https://evil.example", 403, "<missing>"},
        {"OPTIONS", kNoOrigin, 200, "<missing>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + (c.origin ? c.origin : "(none)"));
        const std::string header = c.origin ? std::string("Origin: ") + c.origin + "\r\n" : "";
        const Reply reply = Send(c.method, "/api/v1/health", "", header);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), c.allowOrigin);
        // The answer depends on the page that asks, so every reply here says so, even a refusal or
        // one without an origin. Otherwise a cache could hand one page's reply to another.
        EXPECT_EQ(reply.Header("Vary"), "Origin");
        // A refused page gets neither of the other permission headers, for GET as well as for
        // OPTIONS. For requests without an origin this test leaves those two headers unchecked.
        if (c.status == 403) {
            EXPECT_EQ(reply.body, refused);
            EXPECT_EQ(reply.HeaderCount("Access-Control-Allow-Methods"), 0);
            EXPECT_EQ(reply.HeaderCount("Access-Control-Allow-Private-Network"), 0);
        } else if (c.origin != nullptr) {
            EXPECT_EQ(reply.Header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
            EXPECT_EQ(reply.Header("Access-Control-Allow-Private-Network"), "true");
        }
    }
}

// The request itself is valid, as the same body is accepted further down, so only the origin can
// be the reason for the 403. The empty scan folder shows that no job was written before the
// refusal.
TEST_F(OriginTest, ARefusedPageQueuesNothing) {
    const Reply refused = Post(kReceiptRequest, "Origin: https://evil.example\r\n");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, Error("ORIGIN_NOT_ALLOWED", "Origin is not allowed: https://evil.example"));
    EXPECT_EQ(ScanFolderEntries(), std::vector<std::string>());

    // The chunked body consists of the closing zero chunk alone. The origin is judged for this
    // form of body too.
    const Reply chunked = RawExchange(port,
                                      "POST /api/v1/print HTTP/1.1\r\nOrigin: https://evil.example\r\n"
                                      "Transfer-Encoding: chunked\r\n\r\n" +
                                          std::to_string(0) + "\r\n\r\n");
    EXPECT_EQ(chunked.status, 403);
    EXPECT_EQ(ScanFolderEntries(), std::vector<std::string>());

    const Reply local = Post(kReceiptRequest);
    EXPECT_EQ(local.status, 200) << "programs without an Origin header are served as before";
    const Reply allowed = Post(kReceiptRequest, "Origin: https://shop.example\r\n");
    EXPECT_EQ(allowed.status, 200);
    // One entry for each of the two accepted requests, and none for the two refused ones.
    EXPECT_EQ(ScanFolderEntries().size(), 2u);
}

// A Content-Length of -1 is answered with 400, whichever page sent it, so the refused page does
// not see 403 here. The allowed page still gets its own origin back, without which a browser would
// hide the error reply from its script.
TEST_F(OriginTest, RequestsRefusedBeforeRoutingCarryNoAllowHeaderForARefusedPage) {
    const Reply evil = RawExchange(
        port, "POST /api/v1/print HTTP/1.1\r\nOrigin: https://evil.example\r\nContent-Length: -1\r\n\r\n");
    EXPECT_EQ(evil.status, 400);
    EXPECT_EQ(evil.Header("Access-Control-Allow-Origin"), "<missing>");
    const Reply shop = RawExchange(
        port, "POST /api/v1/print HTTP/1.1\r\nOrigin: https://shop.example\r\nContent-Length: -1\r\n\r\n");
    EXPECT_EQ(shop.status, 400);
    EXPECT_EQ(shop.Header("Access-Control-Allow-Origin"), "https://shop.example");
}

// Uses the base fixture so that the setting keeps its default. With "*" the reply is the same for
// every origin, which is why it needs no Vary header.
TEST_F(HttpServerTest, TheDefaultLetsEveryPageIn) {
    EXPECT_EQ(settings->Get(base::keys::kHttpAllowedOrigins).GetValue(), "*");
    const Reply reply = Send("GET", "/api/v1/health", "", "Origin: https://anything.example\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(reply.HeaderCount("Vary"), 0);
}

}  // namespace
}  // namespace tambo::httpapi
