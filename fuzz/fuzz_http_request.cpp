// Bytes of an HTTP request as they arrive on a connection: our head parser (whole and in two
// pieces), the chunked body decoder, the head rebuilt for the library, and the endpoints with
// the path and query the library makes of the target.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_http_fixture.h"
#include "httpapi/http_head.h"
#include "httpapi/idempotency_store.h"
#include "httpapi/print_request.h"

namespace api = tambo::httpapi;
using tambo::fuzz::Escaped;

namespace {

bool SameHead(const api::RequestHead& a, const api::RequestHead& b) {
    return a.method == b.method && a.target == b.target && a.version == b.version && a.headers == b.headers &&
           a.size == b.size && a.contentLength == b.contentLength && a.chunked == b.chunked &&
           a.expectContinue == b.expectContinue;
}

// The state the parser reaches does not depend on how the bytes were split.
api::HeadState ParseHead(std::string_view bytes, api::RequestHead& head) {
    api::Refusal refusal;
    const api::HeadState whole = api::ParseRequestHead(bytes, head, refusal);
    api::RequestHead split;
    api::Refusal splitRefusal;
    api::HeadState state = api::ParseRequestHead(bytes.substr(0, bytes.size() / 2), split, splitRefusal);
    if (state == api::HeadState::kIncomplete) {
        state = api::ParseRequestHead(bytes, split, splitRefusal);
    }
    FUZZ_CHECK(state == whole, Escaped(bytes));
    if (whole == api::HeadState::kComplete) {
        FUZZ_CHECK(SameHead(head, split) && head.size <= bytes.size(), Escaped(bytes));
    }
    if (whole == api::HeadState::kRefused) {
        FUZZ_CHECK(refusal.status >= 400 && refusal.status < 500 && !refusal.code.empty(), refusal.message);
    }
    return whole;
}

api::ChunkedBodyDecoder::Result DecodeChunked(std::string_view bytes, std::size_t pieceSize,
                                              std::string& body) {
    api::ChunkedBodyDecoder decoder;
    auto result = api::ChunkedBodyDecoder::Result::kMore;
    for (std::size_t at = 0; at < bytes.size() && result == api::ChunkedBodyDecoder::Result::kMore;
         at += pieceSize) {
        std::string_view piece = bytes.substr(at, pieceSize);
        result = decoder.Feed(piece, body);
        // More is asked for only once the piece is used up.
        FUZZ_CHECK(result != api::ChunkedBodyDecoder::Result::kMore || piece.empty(), Escaped(bytes));
    }
    return result;
}

// The body the reader hands on, or false while it is incomplete or malformed.
bool ReadBody(const api::RequestHead& head, std::string_view rest, std::string& body) {
    if (head.chunked) {
        std::string inPieces;
        const auto whole = DecodeChunked(rest, rest.size() + 1, body);
        const auto pieces = DecodeChunked(rest, 3, inPieces);
        FUZZ_CHECK(whole == pieces && (whole != api::ChunkedBodyDecoder::Result::kDone || body == inPieces),
                   Escaped(rest));
        return whole == api::ChunkedBodyDecoder::Result::kDone;
    }
    const std::uint64_t length = head.contentLength.value_or(0);
    if (length > rest.size()) {
        return false;
    }
    body = std::string(rest.substr(0, static_cast<std::size_t>(length)));
    return true;
}

// The library gets a head it reads the same way: same request line and headers, a plain length.
void CheckRebuilt(const api::RequestHead& head, const std::string& body) {
    const std::string rebuilt = api::RebuildRequestHead(head, body.size());
    api::RequestHead again;
    api::Refusal refusal;
    FUZZ_CHECK(api::ParseRequestHead(rebuilt + body, again, refusal) == api::HeadState::kComplete,
               Escaped(rebuilt) + " " + refusal.message);
    FUZZ_CHECK(again.method == head.method && again.target == head.target && again.version == head.version &&
                   again.size == rebuilt.size() && !again.chunked && !again.expectContinue,
               Escaped(rebuilt));
    const bool hasBody = head.contentLength.has_value() || head.chunked;
    FUZZ_CHECK(
        again.contentLength.has_value() == hasBody && (!hasBody || *again.contentLength == body.size()),
        Escaped(rebuilt));
}

void Route(tambo::fuzz::HttpFixture& f, const api::RequestHead& head, const std::string& body) {
    const std::size_t question = head.target.find('?');
    api::ApiRequest request;
    request.method = head.method;
    request.path = httplib::detail::decode_url(head.target.substr(0, question), false);
    if (question != std::string::npos) {
        httplib::Params params;
        httplib::detail::parse_query_text(head.target.substr(question + 1), params);
        request.query.insert(params.begin(), params.end());
    }
    request.body = body;

    const std::string path = tambo::base::ToLowerAscii(request.path);
    const std::size_t before = f.QueuedFiles();
    api::ApiResponse response;
    if (path == "/api/v1/health") {
        api::HandleHealth(f.context, request, response);
    } else if (path == "/api/v1/last-receipt") {
        api::HandleLastReceipt(f.context, request, response);
    } else if (path == "/api/v1/print") {
        api::HandlePrint(f.context, request, response);
    } else {
        // Any other path asks for job status, so job_id and limit get every query.
        request.method = "GET";
        api::HandleStatus(f.context, request, response);
    }
    tambo::fuzz::HttpFixture::CheckAnswer(response);
    FUZZ_CHECK(f.QueuedFiles() == before, Escaped(head.target));

    for (const auto& [name, value] : request.query) {
        if (name == "idempotency_key" && api::IsValidIdempotencyKey(value)) {
            FUZZ_CHECK(
                !value.empty() && value.size() <= 128 && api::FindControlByte(value) == std::string::npos,
                Escaped(value));
        }
        const std::string sanitized = api::SanitizeJobName(value);
        FUZZ_CHECK(sanitized.find_first_of("\\/:*?\"<>|") == std::string::npos, Escaped(sanitized));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static tambo::fuzz::HttpFixture fixture;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    api::RequestHead head;
    if (ParseHead(bytes, head) != api::HeadState::kComplete) {
        return 0;
    }
    std::string body;
    if (!ReadBody(head, bytes.substr(head.size), body)) {
        return 0;
    }
    CheckRebuilt(head, body);
    Route(fixture, head, body);
    return 0;
}
