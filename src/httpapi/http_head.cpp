/*
 * Turns the raw bytes of an HTTP/1.x request into a checked head and a decoded body.
 * ParseRequestHead takes the bytes received so far and cuts them into lines; each header line goes
 * through ParseHeaderLine, which also notes the body's length or chunking in the RequestHead. A
 * chunked body is fed piecemeal to ChunkedBodyDecoder, and RebuildRequestHead then writes a head
 * with a plain length. Progress between calls is kept in head.parsedTo and in the decoder's
 * fields, so a head and a decoder each serve one request.
 */
#include "httpapi/http_head.h"

#include <algorithm>

#include "base/text.h"

namespace tambo::httpapi {

namespace {

// A chunk-size line (with extensions) or a trailer line may be this long.
constexpr std::size_t kMaxChunkLine = 1024;
// The 64th trailer line is still accepted and the 65th makes the body malformed, so a client
// cannot keep the decoder busy with endless trailers.
constexpr int kMaxTrailerLines = 64;
// 18 digits always fit in 64 bits.
constexpr std::size_t kMaxLengthDigits = 18;

Refusal Refuse(int status, std::string code, std::string message) {
    return Refusal{status, std::move(code), std::move(message)};
}

// Compares plain ASCII ranges, so the result does not depend on the locale as isalnum would.
bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

bool IsTargetChar(char c) {
    // char may be signed, in which case bytes above 7Fh would be negative; the cast makes the
    // range test refuse them.
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x7F;
}

// Tabs, visible ASCII and bytes above 7Fh; no other control byte.
bool IsValueChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
}

std::string_view StripCr(std::string_view line) {
    // Drops one CR at most, so lines ending in a bare line feed are accepted too. A second CR
    // stays in the line and fails the character checks later.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Until the first blank, everything must be able to start a method.
bool MethodSoFarValid(std::string_view bytes) {
    for (const char c : bytes) {
        if (c == ' ') {
            return true;
        }
        if (!IsTokenChar(c)) {
            return false;
        }
    }
    return true;
}

// Splits at the first two spaces: in "GET /a HTTP/1.1" they are at 3 and 6, giving "GET", "/a" and
// "HTTP/1.1". A further space would land in the version and fail its comparison. The head is
// written only after all checks pass.
bool ParseRequestLine(std::string_view line, RequestHead& head) {
    const std::size_t first = line.find(' ');
    // The test for npos matters: npos + 1 wraps to 0 and would search the line again from its
    // start.
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!IsToken(method) || target.empty() || !std::all_of(target.begin(), target.end(), IsTargetChar) ||
        (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        return false;
    }
    head.method = method;
    head.target = target;
    head.version = version;
    return true;
}

// Takes digits only, so a sign, a blank or a list such as "5, 5" fails. Leading zeros are allowed
// but count towards the 18 digits. On failure value may hold a partial number and must not be
// used.
bool ParseLength(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > kMaxLengthDigits) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// The framing headers are checked strictly: a length the library would read differently from
// us must never reach it.
bool ApplyFramingHeader(std::string_view name, std::string_view value, RequestHead& head, Refusal& refusal) {
    if (base::EqualsIgnoreCase(name, "Content-Length")) {
        std::uint64_t length = 0;
        // A repeated Content-Length passes if it gives the same number; two different ones would
        // leave the body's end open to interpretation.
        if (!ParseLength(value, length) || (head.contentLength && *head.contentLength != length)) {
            refusal = Refuse(400, "BAD_REQUEST", "Invalid Content-Length header");
            return false;
        }
        head.contentLength = length;
    } else if (base::EqualsIgnoreCase(name, "Transfer-Encoding")) {
        // Only a single header with the sole value "chunked" passes; "gzip, chunked" or a second
        // Transfer-Encoding line is refused, since no other coding is decoded here.
        if (head.chunked || !base::EqualsIgnoreCase(value, "chunked")) {
            refusal = Refuse(400, "BAD_REQUEST", "Unsupported Transfer-Encoding header");
            return false;
        }
        head.chunked = true;
    } else if (base::EqualsIgnoreCase(name, "Expect")) {
        head.expectContinue = base::EqualsIgnoreCase(value, "100-continue");
    }
    return true;
}

bool ParseHeaderLine(std::string_view line, RequestHead& head, Refusal& refusal) {
    const std::size_t colon = line.find(':');
    // The name must be a token right up to the colon, so "Host : x" is refused. So is a
    // continuation line that starts with a blank.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
        refusal = MalformedRequest();
        return false;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (!std::all_of(value.begin(), value.end(), IsValueChar)) {
        refusal = MalformedRequest();
        return false;
    }
    if (!ApplyFramingHeader(name, value, head, refusal)) {
        return false;
    }
    head.headers.emplace_back(name, value);
    return true;
}

// Takes bytes up to a line feed into line; true once the line is whole (line feed dropped).
bool TakeLine(std::string_view& data, std::string& line) {
    // line is appended to, not replaced, so a line split over several calls grows until its line
    // feed arrives. The caller must clear it before the next line. A CR before the line feed is
    // kept.
    const std::size_t end = data.find('\n');
    const std::size_t take = end == std::string_view::npos ? data.size() : end;
    line.append(data.substr(0, take));
    data.remove_prefix(end == std::string_view::npos ? take : take + 1);
    return end != std::string_view::npos;
}

}  // namespace

Refusal MalformedRequest() {
    return Refuse(400, "BAD_REQUEST", "Malformed HTTP request");
}

Refusal RequestTooLarge() {
    return Refuse(413, "REQUEST_BODY_ERROR", "Request body too large");
}

Refusal RequestTimedOut() {
    return Refuse(408, "REQUEST_TIMEOUT", "Request was not received in time");
}

// The pointer leads into headers and is valid only as long as that vector is not changed.
const std::string* RequestHead::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (base::EqualsIgnoreCase(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

// bytes must start at the first byte of the request on each call, because parsedTo is an offset
// from there and not from the newly received part.
HeadState ParseRequestHead(std::string_view bytes, RequestHead& head, Refusal& refusal) {
    if (head.parsedTo == 0) {
        const std::size_t lineEnd = bytes.find('\n');
        // Without a line feed yet, substr with npos takes all bytes so far, so the length and
        // method checks already work on a partial line.
        const std::string_view firstLine = StripCr(bytes.substr(0, lineEnd));
        if (firstLine.size() > kMaxRequestLine) {
            refusal = Refuse(414, "URI_TOO_LONG", "Request URI too long");
            return HeadState::kRefused;
        }
        if (!MethodSoFarValid(firstLine)) {
            refusal = MalformedRequest();
            return HeadState::kRefused;
        }
        if (lineEnd == std::string_view::npos) {
            return HeadState::kIncomplete;
        }
        if (!ParseRequestLine(firstLine, head)) {
            refusal = MalformedRequest();
            return HeadState::kRefused;
        }
        head.parsedTo = lineEnd + 1;
    }
    for (;;) {
        const std::size_t end = bytes.find('\n', head.parsedTo);
        // Without a line feed, end is npos and the minimum is the number of bytes held. With one,
        // its position counts, so body bytes behind the head do not. The last line feed may sit at
        // offset 65535 at most, which makes the longest head exactly 65536 bytes.
        if (std::min(end, bytes.size()) >= kMaxRequestHead) {
            refusal = Refuse(431, "HEADERS_TOO_LARGE", "Request headers too large");
            return HeadState::kRefused;
        }
        if (end == std::string_view::npos) {
            return HeadState::kIncomplete;
        }
        const std::string_view line = StripCr(bytes.substr(head.parsedTo, end - head.parsedTo));
        head.parsedTo = end + 1;
        if (line.empty()) {
            head.size = head.parsedTo;
            break;
        }
        if (!ParseHeaderLine(line, head, refusal)) {
            return HeadState::kRefused;
        }
    }
    // Checked after the blank line because the two headers may come in either order. Together they
    // would give two different ends for the same body.
    if (head.chunked && head.contentLength) {
        refusal = MalformedRequest();
        return HeadState::kRefused;
    }
    return HeadState::kComplete;
}

std::string RebuildRequestHead(const RequestHead& head, std::size_t bodySize) {
    std::string out = head.method + " " + head.target + " " + head.version + "\r\n";
    for (const auto& [name, value] : head.headers) {
        if (!base::EqualsIgnoreCase(name, "Content-Length") &&
            !base::EqualsIgnoreCase(name, "Transfer-Encoding") && !base::EqualsIgnoreCase(name, "Expect")) {
            out += name + ": " + value + "\r\n";
        }
    }
    // A length is written only if the client announced a body, so a GET without one stays without.
    // bodySize must be the size after decoding, not the number of bytes received.
    if (head.contentLength || head.chunked) {
        out += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    }
    return out + "\r\n";
}

// Returns kMore both when the line is still incomplete and when it was read; in the second case
// m_step has moved on. The size is hexadecimal: "1a;x=y" is cut to "1a" and gives 1 * 16 + 10 =
// 26.
ChunkedBodyDecoder::Result ChunkedBodyDecoder::ReadSizeLine(std::string_view& data) {
    if (!TakeLine(data, m_line)) {
        // An unfinished line is measured too, otherwise m_line could grow without end while no
        // line feed comes.
        return m_line.size() > kMaxChunkLine ? Result::kMalformed : Result::kMore;
    }
    std::string_view line = StripCr(m_line);
    const std::size_t extension = line.find(';');
    line = TrimBlanks(line.substr(0, extension));
    m_left = 0;
    // 15 hexadecimal digits are 60 bits, so m_left cannot overflow below.
    if (line.empty() || line.size() > 15 || m_line.size() > kMaxChunkLine) {
        return Result::kMalformed;
    }
    for (const char c : line) {
        const int digit = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
        if (digit < 0) {
            return Result::kMalformed;
        }
        m_left = m_left * 16 + static_cast<std::uint64_t>(digit);
    }
    m_line.clear();
    // A size of zero marks the last chunk; it has no data, so trailers or the closing blank line
    // come next.
    m_step = m_left == 0 ? Step::kLastLine : Step::kData;
    return Result::kMore;
}

// Goes round until data is used up or a step ends the body. Because m_step, m_line and m_left
// survive between calls, the input may be split at any byte. Nothing resets them after kDone or
// kMalformed, so the decoder is not fed again.
ChunkedBodyDecoder::Result ChunkedBodyDecoder::Feed(std::string_view& data, std::string& body) {
    while (!data.empty()) {
        switch (m_step) {
            case Step::kSize: {
                const Result result = ReadSizeLine(data);
                if (result != Result::kMore) {
                    return result;
                }
                break;
            }
            case Step::kData: {
                // The minimum is taken in 64 bits before narrowing, so a huge announced chunk is
                // not cut short where size_t is smaller.
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(m_left, data.size()));
                body.append(data.substr(0, take));
                data.remove_prefix(take);
                m_left -= take;
                if (m_left == 0) {
                    m_step = Step::kDataEnd;
                }
                break;
            }
            case Step::kDataEnd:
                if (TakeLine(data, m_line)) {
                    if (!StripCr(m_line).empty()) {
                        return Result::kMalformed;
                    }
                    m_line.clear();
                    m_step = Step::kSize;
                } else if (m_line.size() > 1) {
                    return Result::kMalformed;
                }
                break;
            case Step::kLastLine:
                // Trailer fields are read past and dropped; the blank line ends the body.
                if (!TakeLine(data, m_line)) {
                    return m_line.size() > kMaxChunkLine ? Result::kMalformed : Result::kMore;
                }
                if (StripCr(m_line).empty()) {
                    // m_step stays at the last step, and data now begins with the first byte after
                    // the body.
                    return Result::kDone;
                }
                if (m_line.size() > kMaxChunkLine || ++m_trailers > kMaxTrailerLines) {
                    return Result::kMalformed;
                }
                m_line.clear();
                break;
        }
    }
    return Result::kMore;
}

}  // namespace tambo::httpapi
