// Requests at the edge of HTTP: malformed, oversized, bodiless and slow ones, over real loopback
// sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.h"
#include "wait.h"

namespace tambo::httpapi {
namespace {

using namespace std::chrono_literals;
using tambo::testing::Connect;
using tambo::testing::ReceiveUntilClosed;
using tambo::testing::SendAll;
using tambo::testing::ServerStillSilent;

// Open sockets, closed when the test ends.
struct Sockets {
    // The destructor also runs when an ASSERT leaves the test early, so the descriptors are closed
    // on every path. The struct owns them and should not be copied, or both copies would close the
    // same numbers.
    ~Sockets() {
        for (const int fd : fds) {
            ::close(fd);
        }
    }
    std::vector<int> fds;
};

// A request deadline far beyond the client's patience: an answer that comes proves the server
// did not wait for more bytes.
class OddRequestTest : public HttpServerTest {
  protected:
    // The server is started in the constructor, so it is already listening with these limits when
    // the test body begins.
    OddRequestTest() {
        HttpServerLimits limits;
        limits.requestDeadline = 120s;
        StartServer(limits);
    }
};

TEST_F(OddRequestTest, AreAnsweredAtOnceWithAJsonError) {
    const std::string longUri = "/api/v1/status?job_id=" + std::string(9000, 'a');
    // Each row is a raw request with the exact answer expected. The announced length of 1048577 is
    // 1024 * 1024 + 1 and no body follows it, so that refusal has to come from the header alone.
    const struct {
        std::string name;
        std::string request;
        int status;
        std::string body;
    } cases[] = {
        {"post without body or length", "POST /api/v1/print HTTP/1.1\r\nHost: x\r\n\r\n", 400,
         Error("EMPTY_BODY", "Request body is empty")},
        {"negative length", "POST /api/v1/print HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400,
         Error("BAD_REQUEST", "Invalid Content-Length header")},
        {"length not a number", "POST /api/v1/print HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", 400,
         Error("BAD_REQUEST", "Invalid Content-Length header")},
        {"9,000-byte uri", "GET " + longUri + " HTTP/1.1\r\nHost: x\r\n\r\n", 414,
         Error("URI_TOO_LONG", "Request URI too long")},
        {"garbage request line", "\x01\x02garbage\r\n\r\n", 400,
         Error("BAD_REQUEST", "Malformed HTTP request")},
        {"request line without version", "GET /api/v1/health\r\n\r\n", 400,
         Error("BAD_REQUEST", "Malformed HTTP request")},
        {"unknown transfer coding", "POST /api/v1/print HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400,
         Error("BAD_REQUEST", "Unsupported Transfer-Encoding header")},
        {"broken chunk", "POST /api/v1/print HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n", 400,
         Error("BAD_REQUEST", "Malformed chunked request body")},
        {"announced body too large", "POST /api/v1/print HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", 413,
         Error("REQUEST_BODY_ERROR", "Request body too large")},
        {"headers too large", "GET /api/v1/health HTTP/1.1\r\nX-Big: " + std::string(70000, 'b') + "\r\n\r\n",
         431, Error("HEADERS_TOO_LARGE", "Request headers too large")},
        {"unknown method still reaches the router", "BREW /coffee HTTP/1.1\r\n\r\n", 405,
         Error("METHOD_NOT_ALLOWED", "Unsupported HTTP method")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes go out as written, because a regular client would refuse to send most of these
        // requests.
        const Reply reply = RawExchange(port, c.request);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        // The headers are checked for every row, so even a request that could not be parsed gets
        // the JSON type and the cross-origin header, and is told that the connection closes.
        EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(reply.Header("Connection"), "close");
    }
    // Checked once after the loop: none of the refused print requests may have left a file in the
    // scan folder.
    EXPECT_EQ(ScanFolderEntries(), std::vector<std::string>()) << "nothing queued";
}

TEST_F(OddRequestTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    Sockets sockets{{fd}};
    const std::string body = kReceiptRequest;
    ASSERT_TRUE(
        SendAll(fd, "POST /api/v1/print HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n"));
    std::string interim;
    // The interim answer may arrive in pieces, so bytes are collected until the blank line that
    // ends it.
    ASSERT_TRUE(tambo::testing::WaitUntil(
        [&] {
            char buffer[256];
            // The read does not block, which lets the 20 s limit of the wait take effect. Nothing
            // there yet (-1) and a closed connection (0) both append no bytes.
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            interim.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            return interim.find("\r\n\r\n") != std::string::npos;
        },
        20s));
    // Compared in full, so a final answer sent along with the interim one, before the body, would
    // fail here.
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(SendAll(fd, body));
    const Reply reply = Reply::Parse(ReceiveUntilClosed(fd));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(JsonStringField(reply.body, "status"), "queued");
}

TEST_F(OddRequestTest, SlowSendersHoldNoWorker) {
    const std::string request = "POST /api/v1/print HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                std::to_string(std::string(kZOnlyRequest).size()) + "\r\n\r\n" +
                                kZOnlyRequest;
    // More slow senders than workers, each stuck in the middle of its head.
    Sockets slow;
    // The request line with its line break takes 29 bytes, so 30 bytes end just after the "H" of
    // the Host header.
    std::size_t sent = 30;
    for (int i = 0; i < 20; ++i) {
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        slow.fds.push_back(fd);
        ASSERT_TRUE(SendAll(fd, request.substr(0, sent)));
    }
    // Both counters advance together: the three rounds send bytes 30, 31 and 32 to every slow
    // connection, and sent is 33 at the end, where the remainder starts.
    for (int round = 0; round < 3; ++round, ++sent) {
        // Ordinary requests must be answered in each round while all twenty slow connections are
        // open.
        const Reply health = Send("GET", "/api/v1/health");
        EXPECT_EQ(health.status, 200);
        const Reply print = Post(kReceiptRequest);
        EXPECT_EQ(print.status, 200) << print.body;
        // Each slow sender trickles on, and is still waited for.
        for (const int fd : slow.fds) {
            SendAll(fd, request.substr(sent, 1));
        }
    }
    // Silence here means that the server has neither answered these connections nor closed them.
    for (const int fd : slow.fds) {
        EXPECT_TRUE(ServerStillSilent(fd)) << "the slow connections were open all along";
    }
    // And one is served once it has sent everything.
    ASSERT_TRUE(SendAll(slow.fds[0], request.substr(sent)));
    const Reply late = Reply::Parse(ReceiveUntilClosed(slow.fds[0]));
    EXPECT_EQ(late.status, 200) << late.body;
    EXPECT_EQ(JsonStringField(late.body, "status"), "queued");
}

class DeadlineTest : public HttpServerTest {
  protected:
    // The deadline is short enough to pass within a test, unlike the 120 s above.
    DeadlineTest() {
        HttpServerLimits limits;
        limits.requestDeadline = 300ms;
        StartServer(limits);
    }
};

TEST_F(DeadlineTest, TheWholeRequestHasOneDeadlineHoweverOftenBytesCome) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    Sockets sockets{{fd}};
    // A head that would take 10 s at this pace; a time-out per read would never fire.
    const std::string head = "GET /api/v1/health HTTP/1.1\r\nX-Slow: " + std::string(200, 's') + "\r\n\r\n";
    std::size_t sent = 0;
    // At 50 ms or more per byte, the 300 ms deadline falls after about six bytes, long before the
    // head is complete. The loop ends as soon as the server answers or closes.
    for (; sent < head.size() && ServerStillSilent(fd); ++sent) {
        // Sending can fail once the server has closed its side. That is an expected end of the
        // loop, and the answer is read afterwards.
        if (!SendAll(fd, head.substr(sent, 1))) {
            break;
        }
        std::this_thread::sleep_for(50ms);  // the sender's pace, not a wait for the server
    }
    EXPECT_LT(sent, head.size()) << "cut off before the head was complete";
    const Reply reply = Reply::Parse(ReceiveUntilClosed(fd));
    EXPECT_EQ(reply.status, 408);
    EXPECT_EQ(reply.body, Error("REQUEST_TIMEOUT", "Request was not received in time"));
}

TEST_F(DeadlineTest, ASenderThatStopsHalfWayIsAnswered408) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    Sockets sockets{{fd}};
    // The head is complete but only 10 of the 100 announced body bytes follow, so the deadline has
    // to cover the body as well.
    ASSERT_TRUE(SendAll(fd, "POST /api/v1/print HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"syntax\":"));
    const Reply reply = Reply::Parse(ReceiveUntilClosed(fd));
    EXPECT_EQ(reply.status, 408);
    EXPECT_EQ(reply.body, Error("REQUEST_TIMEOUT", "Request was not received in time"));
    // A body that was cut short must not be queued in part.
    EXPECT_EQ(ScanFolderEntries(), std::vector<std::string>());
}

TEST_F(HttpServerTest, WhenEveryPlaceIsTakenTheOldestSlowConnectionMakesRoom) {
    HttpServerLimits limits;
    // With a deadline this long, a 408 within the test can only come from making room, not from
    // time running out.
    limits.requestDeadline = 120s;
    limits.maxOpen = 4;
    StartServer(limits);
    Sockets slow;
    for (int i = 0; i < 4; ++i) {
        slow.fds.push_back(Connect(port));
        // The request line alone, without the blank line that ends a head, keeps each connection
        // waiting and its place taken.
        ASSERT_TRUE(SendAll(slow.fds.back(), "GET /api/v1/health HTTP/1.1\r\n"));
    }
    // The server has seen all four once the oldest has its answer after a fifth arrives.
    const Reply fresh = Send("GET", "/api/v1/health");
    EXPECT_EQ(fresh.status, 200);
    const Reply oldest = Reply::Parse(ReceiveUntilClosed(slow.fds[0]));
    EXPECT_EQ(oldest.status, 408);
    // One newcomer needs one place, so the youngest of the four slow connections must still be
    // open and unanswered.
    EXPECT_TRUE(ServerStillSilent(slow.fds[3]));
}

}  // namespace
}  // namespace tambo::httpapi
