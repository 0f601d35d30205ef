// The bytes of a job file as a sales program leaves it: the encoding its byte-order mark names
// (UTF-8, UTF-16 LE or BE, or the code page without one), decoded to code-page text, and the
// size limit that keeps a huge file out of memory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "fuzz_support.h"

namespace base = tambo::base;
using tambo::fuzz::Escaped;

namespace {

constexpr base::JobFileEncoding kEncodings[] = {base::JobFileEncoding::kAnsi, base::JobFileEncoding::kUtf8,
                                                base::JobFileEncoding::kUtf16Le,
                                                base::JobFileEncoding::kUtf16Be};

// Code-page text written in any encoding reads back as the same text.
void CheckRoundTrip(const std::string& text) {
    for (const base::JobFileEncoding encoding : kEncodings) {
        const std::string bytes =
            std::string(base::JobFileByteOrderMark(encoding)) + base::EncodeJobFileText(text, encoding);
        if (encoding == base::JobFileEncoding::kAnsi && base::DetectJobFileEncoding(bytes) != encoding) {
            continue;  // code-page text that starts like a byte-order mark cannot be told apart
        }
        FUZZ_CHECK(base::DetectJobFileEncoding(bytes) == encoding, Escaped(bytes));
        FUZZ_CHECK(base::DecodeJobFileBytes(bytes) == text,
                   std::to_string(static_cast<int>(encoding)) + ": " + Escaped(text));
    }
}

void CheckRead(const std::filesystem::path& path, std::string_view bytes) {
    tambo::testing::WriteBytes(path, bytes);
    base::JobFileContent content;
    std::string error;
    FUZZ_CHECK(base::ReadJobFile(path, content, error), error);
    FUZZ_CHECK(!content.tooLarge && content.encoding == base::DetectJobFileEncoding(bytes), Escaped(bytes));
    FUZZ_CHECK(content.text == base::DecodeJobFileBytes(bytes), Escaped(bytes));
    CheckRoundTrip(content.text);

    // The same file grown past the limit (a hole, so nothing is written) is refused unread.
    FUZZ_CHECK(::truncate(path.c_str(), static_cast<off_t>(base::kMaxJobFileBytes + 1 + bytes.size())) == 0,
               path.string());
    FUZZ_CHECK(!base::ReadJobFile(path, content, error) && content.tooLarge && content.text.empty(), error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static tambo::testing::TempDir dir;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckRead(dir / "job.bon", bytes);

    // Lines split and joined again are the same lines.
    const std::vector<std::string> lines = base::SplitLines(bytes);
    FUZZ_CHECK(base::SplitLines(base::JoinCrLf(lines)) == lines, Escaped(bytes));
    return 0;
}
