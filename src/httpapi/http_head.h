#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tambo::httpapi {

// The request line (method, target and version) may be this long; the HTTP library has the same
// limit and would otherwise answer without our JSON body.
inline constexpr std::size_t kMaxRequestLine = 8192;
// Request line and headers together.
inline constexpr std::size_t kMaxRequestHead = 65536;

// Why a request is answered before it reaches the endpoints.
struct Refusal {
    int status = 0;
    std::string code;
    std::string message;
};

Refusal MalformedRequest();
Refusal RequestTooLarge();
Refusal RequestTimedOut();

// The request line and headers as received.
struct RequestHead {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // name, value without blanks around
    std::size_t size = 0;                                      // bytes up to and including the blank line
    std::size_t parsedTo = 0;  // whole lines already parsed, so more bytes resume the parse
    std::optional<std::uint64_t> contentLength;
    bool chunked = false;
    bool expectContinue = false;

    // The first header of that name (letter case aside), or nullptr.
    const std::string* Header(std::string_view name) const;
};

enum class HeadState { kIncomplete, kComplete, kRefused };

// Looks at the bytes received so far; called again with more bytes (and the same head) it goes
// on where it stopped. A request line that cannot become valid is refused at once, without
// waiting for the rest of the head.
HeadState ParseRequestHead(std::string_view bytes, RequestHead& head, Refusal& refusal);

// The head as the HTTP library gets it, once the body has been read whole: CR LF line ends, the
// body's length in Content-Length, no Transfer-Encoding and no Expect (already answered).
std::string RebuildRequestHead(const RequestHead& head, std::size_t bodySize);

// Decodes a chunked body as its bytes arrive, so the end of the request is known and the body
// can be handed on with a plain length.
class ChunkedBodyDecoder {
  public:
    enum class Result { kMore, kDone, kMalformed };

    // Consumes bytes from the front of data; what follows the body's end stays in data.
    Result Feed(std::string_view& data, std::string& body);

  private:
    enum class Step { kSize, kData, kDataEnd, kLastLine };

    Result ReadSizeLine(std::string_view& data);

    Step m_step = Step::kSize;
    std::string m_line;
    std::uint64_t m_left = 0;
    int m_trailers = 0;
};

}  // namespace tambo::httpapi
