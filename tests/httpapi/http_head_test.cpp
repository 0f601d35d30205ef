/*
 * Exercises the request head parser, the rebuilding of a head for a body of known length, and the
 * chunked body decoder, all on strings in memory. The head parser is given a buffer that starts at
 * the first byte of the request and answers complete, incomplete or refused, while the decoder
 * keeps its own place between calls and eats the view it is handed. Both are run over tables with
 * the input in one piece and then fed byte by byte, which must end in the same result. Heads
 * parsed here are also the input of the rebuild checks.
 */
#include "httpapi/http_head.h"

#include <gtest/gtest.h>

#include <string>

namespace tambo::httpapi {
namespace {

// One table row: the bytes given in a single call and the outcome wanted. Status and message are
// compared only when the state is kRefused, so the 0 and the empty text in the other rows are
// fillers.
struct HeadCase {
    std::string name;
    std::string bytes;
    HeadState state;
    int status = 0;  // of the refusal
    std::string message;
};

// Empties the head first, so headers and flags of an earlier parse cannot carry over when a test
// reuses one object. The refusal is not cleared, so read it only after kRefused.
HeadState ParseWhole(const std::string& bytes, RequestHead& head, Refusal& refusal) {
    head = RequestHead{};
    return ParseRequestHead(bytes, head, refusal);
}

TEST(RequestHeadTest, ReadsOrRefusesByTable) {
    // A slash plus kMaxRequestLine letters: the target alone is one byte over the limit, before
    // method and version are counted.
    const std::string longTarget = "/" + std::string(kMaxRequestLine, 'a');
    // Binary rows give an explicit length because a NUL would otherwise end the string early; the
    // control byte row is 21 bytes, so recount when editing it. The rows for binary first bytes,
    // for the open 414 line and for 431 have no closing blank line: a hopeless head is refused at
    // once instead of waiting for more. A repeated Content-Length passes when both say 5 and fails
    // for 5 and 6, and twenty nines exceed what 64 bits can hold.
    const HeadCase cases[] = {
        {"plain get", "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n", HeadState::kComplete, 0, ""},
        {"bare line feeds", "GET / HTTP/1.0\nHost: x\n\n", HeadState::kComplete, 0, ""},
        {"head not ended", "GET / HTTP/1.1\r\nHost: x\r\n", HeadState::kIncomplete, 0, ""},
        {"request line not ended", "GET /api/v1/hea", HeadState::kIncomplete, 0, ""},
        {"unknown method is the library's to refuse", "BREW /pot HTTP/1.1\r\n\r\n", HeadState::kComplete, 0,
         ""},
        {"binary first bytes", std::string("\x16\x03\x01\x02", 4), HeadState::kRefused, 400,
         "Malformed HTTP request"},
        {"garbage line", "hello there\r\n\r\n", HeadState::kRefused, 400, "Malformed HTTP request"},
        {"no version", "GET /x\r\n\r\n", HeadState::kRefused, 400, "Malformed HTTP request"},
        {"other version", "GET /x HTTP/2.0\r\n\r\n", HeadState::kRefused, 400, "Malformed HTTP request"},
        {"two blanks", "GET  /x HTTP/1.1\r\n\r\n", HeadState::kRefused, 400, "Malformed HTTP request"},
        {"control byte in target", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21), HeadState::kRefused, 400,
         "Malformed HTTP request"},
        {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", HeadState::kRefused, 400,
         "Malformed HTTP request"},
        {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", HeadState::kRefused, 400,
         "Malformed HTTP request"},
        {"blank before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", HeadState::kRefused, 400,
         "Malformed HTTP request"},
        {"uri too long, line still open", "GET " + longTarget, HeadState::kRefused, 414,
         "Request URI too long"},
        {"uri too long", "GET " + longTarget + " HTTP/1.1\r\n\r\n", HeadState::kRefused, 414,
         "Request URI too long"},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", HeadState::kRefused, 400,
         "Invalid Content-Length header"},
        {"word length", "POST / HTTP/1.1\r\nContent-Length: ten\r\n\r\n", HeadState::kRefused, 400,
         "Invalid Content-Length header"},
        {"signed length", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", HeadState::kRefused, 400,
         "Invalid Content-Length header"},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
         HeadState::kRefused, 400, "Invalid Content-Length header"},
        {"same length twice", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n",
         HeadState::kComplete, 0, ""},
        {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
         HeadState::kRefused, 400, "Invalid Content-Length header"},
        {"gzip coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", HeadState::kRefused,
         400, "Unsupported Transfer-Encoding header"},
        {"length and chunked", "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
         HeadState::kRefused, 400, "Malformed HTTP request"},
        {"headers too large", "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead, 'a'),
         HeadState::kRefused, 431, "Request headers too large"},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        RequestHead head;
        Refusal refusal;
        EXPECT_EQ(ParseWhole(c.bytes, head, refusal), c.state);
        if (c.state == HeadState::kRefused) {
            EXPECT_EQ(refusal.status, c.status);
            EXPECT_EQ(refusal.message, c.message);
        }
    }
}

TEST(RequestHeadTest, ByteByByteGivesTheSameHeadAsAtOnce) {
    const std::string bytes =
        "POST /api/v1/print?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://shop.local\r\n"
        "Expect: 100-continue\r\nContent-Length: 12\r\n\r\n{\"body\":1}\r\n";
    RequestHead head;
    Refusal refusal;
    HeadState state = HeadState::kIncomplete;
    std::size_t fed = 0;
    while (state == HeadState::kIncomplete && fed < bytes.size()) {
        ++fed;
        // The whole prefix is passed again each time, not just the new byte, and the head is not
        // emptied in between, so leftovers of an incomplete call must not show in the final
        // result.
        state = ParseRequestHead(std::string_view(bytes).substr(0, fed), head, refusal);
    }
    ASSERT_EQ(state, HeadState::kComplete);
    // The body, ten characters of JSON and a CRLF, makes up the 12 of Content-Length but is never
    // fed, as the loop ends with the head.
    EXPECT_EQ(fed, bytes.find("\r\n\r\n") + 4) << "complete exactly at the blank line";
    EXPECT_EQ(head.size, fed);
    EXPECT_EQ(head.method, "POST");
    EXPECT_EQ(head.target, "/api/v1/print?x=1");
    EXPECT_EQ(head.contentLength, 12u);
    EXPECT_TRUE(head.expectContinue);
    // Asserted because the next line dereferences the pointer. Lookup ignores case, and an absent
    // header gives null.
    ASSERT_NE(head.Header("origin"), nullptr);
    EXPECT_EQ(*head.Header("ORIGIN"), "http://shop.local");
    EXPECT_EQ(head.Header("Cookie"), nullptr);

    // The length passed in, 10, replaces the 12 received and moves to the end; Expect is dropped,
    // while Host and Origin stay in order.
    EXPECT_EQ(RebuildRequestHead(head, 10),
              "POST /api/v1/print?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://shop.local\r\n"
              "Content-Length: 10\r\n\r\n");
}

TEST(RequestHeadTest, RebuildTurnsChunkedIntoALengthAndKeepsBodylessRequestsBodyless) {
    RequestHead head;
    Refusal refusal;
    ASSERT_EQ(ParseWhole("POST /p HTTP/1.1\nTransfer-Encoding: Chunked\nX-A:  b \n\n", head, refusal),
              HeadState::kComplete);
    // The coding was sent as "Chunked", so its value is matched without regard to case.
    EXPECT_TRUE(head.chunked);
    EXPECT_EQ(RebuildRequestHead(head, 3), "POST /p HTTP/1.1\r\nX-A: b\r\nContent-Length: 3\r\n\r\n");

    ASSERT_EQ(ParseWhole("POST /p HTTP/1.1\r\n\r\n", head, refusal), HeadState::kComplete);
    // With no length and no chunking in the request, a body size of 0 adds no Content-Length.
    EXPECT_EQ(RebuildRequestHead(head, 0), "POST /p HTTP/1.1\r\n\r\n");
}

TEST(ChunkedBodyTest, DecodesByTable) {
    using Result = ChunkedBodyDecoder::Result;
    // Sizes are hexadecimal, so "A" announces ten bytes. Where data overruns its size, the two
    // announced bytes are already in the body when the third is found in place of a line end.
    const struct {
        std::string name;
        std::string bytes;
        Result result;
        std::string body;
        std::string left;  // what follows the body
    } cases[] = {
        {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", Result::kDone, "abcde", ""},
        {"upper-case size and extension", "A;name=v\r\n0123456789\r\n0\r\n\r\n", Result::kDone, "0123456789",
         ""},
        {"trailer dropped", "1\r\nx\r\n0\r\nX-Sum: 1\r\n\r\nNEXT", Result::kDone, "x", "NEXT"},
        {"line feeds only", "2\nab\n0\n\n", Result::kDone, "ab", ""},
        {"not ended", "3\r\nabc\r\n", Result::kMore, "abc", ""},
        {"size not hex", "zz\r\nab\r\n", Result::kMalformed, "", ""},
        {"empty size", "\r\n", Result::kMalformed, "", ""},
        {"data longer than its size", "2\r\nabc\r\n", Result::kMalformed, "ab", ""},
        {"size too long", std::string(20, 'f') + "\r\n", Result::kMalformed, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkedBodyDecoder decoder;
        std::string body;
        std::string_view data = c.bytes;
        // Feed advances the view past what it used, so after kDone the view holds whatever follows
        // the body, such as "NEXT".
        const Result result = decoder.Feed(data, body);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(body, c.body);
        if (result == Result::kDone) {
            EXPECT_EQ(data, c.left);
        }
    }
}

TEST(ChunkedBodyTest, ByteByByteReachesTheSameEnd) {
    const std::string bytes = "5;x\r\nhello\r\n1\r\n!\r\n0\r\nTrailer: t\r\n\r\n";
    ChunkedBodyDecoder decoder;
    std::string body;
    ChunkedBodyDecoder::Result result = ChunkedBodyDecoder::Result::kMore;
    std::size_t fed = 0;
    for (; fed < bytes.size() && result == ChunkedBodyDecoder::Result::kMore; ++fed) {
        std::string_view one = std::string_view(bytes).substr(fed, 1);
        result = decoder.Feed(one, body);
        // The byte must be taken even when it completes nothing, since the next call brings a
        // fresh view and would not repeat it.
        EXPECT_TRUE(one.empty());
    }
    EXPECT_EQ(result, ChunkedBodyDecoder::Result::kDone);
    // The loop also stops on kDone, so equality here means the end came with the very last byte,
    // after the trailer.
    EXPECT_EQ(fed, bytes.size());
    EXPECT_EQ(body, "hello!");
}

}  // namespace
}  // namespace tambo::httpapi
