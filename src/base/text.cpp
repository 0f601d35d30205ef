/*
 * Converts text between UTF-8, UTF-16 and Windows-1250, reads and writes whole files, and supplies
 * small string, number and Base64 helpers. A job file is read under a size limit, its encoding is
 * told from its leading bytes, and its text is turned into code-page bytes; the encoding is kept
 * so that text can later be turned back. The conversions share one pair of lookup tables that does
 * not change once built. Atomic writing fills a temporary file beside the target and renames it
 * over the target.
 */
#include "text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform.h"

namespace tambo::base {
namespace {

// Lies above 0x10FFFF, the last Unicode code point, so it cannot be mistaken for a decoded
// character.
constexpr char32_t kNoChar = 0xFFFFFFFF;

struct CodePageTables {
    std::array<char32_t, 256> toUnicode{};
    std::unordered_map<char32_t, char> fromUnicode;
};

// Windows-1250 from 80h up (below that it is ASCII). Built in, so no missing converter at run
// time can let text through unconverted; the five undefined bytes (81h, 83h, 88h, 90h, 98h) keep
// their value, as Windows does.
constexpr std::array<char16_t, 128> kUpperHalf = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

// The reverse lookup is built once and then only read, so the conversions are re-entrant.
const CodePageTables& Tables() {
    // A local static is initialised once even when several threads arrive together, so callers
    // need no lock.
    static const CodePageTables tables = [] {
        CodePageTables t;
        for (size_t b = 0; b < 256; ++b) {
            // Byte 0x8A, for example, takes entry 10 of the upper half and becomes 0x0160, and the
            // reverse map then leads 0x0160 back to 0x8A.
            const char32_t cp = b < 0x80 ? static_cast<char32_t>(b) : kUpperHalf[b - 0x80];
            t.toUnicode[b] = cp;
            t.fromUnicode.emplace(cp, static_cast<char>(b));
        }
        return t;
    }();
    return tables;
}

// The code page has S and T with cedilla but not with comma below, the form Romanian text uses.
// Without this step those letters would come out as '?'.
char32_t MapCommaBelow(char32_t cp) {
    switch (cp) {
        case 0x0218:
            return 0x015E;  // S comma below -> S cedilla
        case 0x0219:
            return 0x015F;
        case 0x021A:
            return 0x0162;  // T comma below -> T cedilla
        case 0x021B:
            return 0x0163;
        default:
            return cp;
    }
}

// Each code point adds exactly one byte, '?' when the code page lacks it, so one character stays
// one column wide.
void AppendCodePoint(std::string& out, char32_t cp) {
    const auto& from = Tables().fromUnicode;
    auto it = from.find(MapCommaBelow(cp));
    out.push_back(it == from.end() ? '?' : it->second);
}

// Decodes one UTF-8 sequence at s[i]; advances i. Returns kNoChar for malformed input.
char32_t NextUtf8(std::string_view s, size_t& i) {
    // The caller must ensure i < s.size(). The lead byte is consumed even when it is invalid,
    // which guarantees that a caller's loop moves forward.
    const auto c0 = static_cast<unsigned char>(s[i++]);
    if (c0 < 0x80) {
        return c0;
    }
    int extra = 0;
    char32_t cp = 0;
    // The high bits of the lead byte give the number of continuation bytes and its low bits start
    // the value. E2 82 AC starts with 2 and gains six bits from each following byte, giving
    // 0x20AC.
    if ((c0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = c0 & 0x1F;
    } else if ((c0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = c0 & 0x0F;
    } else if ((c0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = c0 & 0x07;
    } else {
        return kNoChar;
    }
    for (int k = 0; k < extra; ++k) {
        // The offending byte is not consumed, so it is decoded afresh: C3 41 yields one '?' and
        // then 'A'. Text cut off inside a sequence also ends here.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            return kNoChar;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    // Indexed by the number of continuation bytes, this rejects values written longer than needed:
    // C0 AF would give 0x2F, below the 0x80 that two bytes must reach. Surrogates and values past
    // 0x10FFFF are refused too.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return kNoChar;
    }
    return cp;
}

// Splits the value into groups of six bits from the right, with the rest in the lead byte: 0x20AC
// becomes E2 82 AC. No validity check is made, so the caller must pass a real code point.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// NUL counts as blank, so the trim functions also remove zero padding at the ends of fixed-size
// fields.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\0';
}

}  // namespace

// Cannot fail: malformed input and characters outside the code page become '?'. Each step consumes
// at least one byte and writes one, so the reserved size is enough.
std::string Utf8ToAnsi(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            out.push_back(utf8[i++]);
            continue;
        }
        const char32_t cp = NextUtf8(utf8, i);
        if (cp == kNoChar) {
            out.push_back('?');
        } else {
            AppendCodePoint(out, cp);
        }
    }
    return out;
}

// Every byte value has an entry in the table, so nothing is lost or replaced. The extra quarter in
// the reserve is a guess at the growth; the string still grows past it if needed.
std::string AnsiToUtf8(std::string_view ansi) {
    const auto& to = Tables().toUnicode;
    std::string out;
    out.reserve(ansi.size() + ansi.size() / 4);
    for (char c : ansi) {
        AppendUtf8(out, to[static_cast<unsigned char>(c)]);
    }
    return out;
}

// Expects the bytes after the byte order mark; a mark left in would be converted like any other
// character.
std::string Utf16ToAnsi(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size() / 2);
    // Reads two bytes, so the index must be at least one short of the end. Both loop conditions
    // below ensure this before they call it.
    auto unit = [&](size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8) | b : (b << 8) | a;
    };
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        // A high surrogate is joined with a following low one: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. The extra step of two skips the second unit, so a pair outside the code
        // page costs one '?' instead of two.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // What is still a surrogate here had no partner. The unit after it was not consumed and is
        // converted on its own.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            out.push_back('?');
        } else {
            AppendCodePoint(out, cp);
        }
    }
    if (i < bytes.size()) {
        out.push_back('?');  // odd trailing byte
    }
    return out;
}

// Bytes without a byte order mark are taken as code-page text and returned unchanged, even if they
// happen to be valid UTF-8.
std::string DecodeJobFileBytes(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return Utf8ToAnsi(bytes.substr(3));
    }
    if (bytes.starts_with("\xFF\xFE")) {
        return Utf16ToAnsi(bytes.substr(2), false);
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return Utf16ToAnsi(bytes.substr(2), true);
    }
    return std::string(bytes);
}

namespace {

// Reads fd to its end, or to one byte past limit so that a caller can tell an oversized file
// without holding all of it.
bool ReadUpTo(int fd, const std::filesystem::path& path, std::size_t limit, std::string& out,
              std::string& error) {
    char buffer[65536];
    while (out.size() <= limit) {
        // Asks for one byte more than the limit allows: with a limit of 10 and nothing read, up to
        // 11 bytes. Reaching 11 ends the loop, and the function still returns true, so the caller
        // must compare the size with the limit. The limit must be below the largest size_t, or the
        // sum wraps to zero.
        const std::size_t want = std::min(sizeof buffer, limit - out.size() + 1);
        const ssize_t n = ::read(fd, buffer, want);
        // A signal interrupted the read before it delivered anything, so the same read is tried
        // again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // A folder opens but does not read (EISDIR): that is an error, not an empty file.
            error = "Cannot read " + path.string() + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

std::string DecodeAs(std::string_view bytes, JobFileEncoding encoding) {
    // The encoding must have been detected from these same bytes: the mark is cut off by length
    // without being compared, and substr throws if the text is shorter than the mark.
    const std::string_view body = bytes.substr(JobFileByteOrderMark(encoding).size());
    switch (encoding) {
        case JobFileEncoding::kUtf8:
            return Utf8ToAnsi(body);
        case JobFileEncoding::kUtf16Le:
            return Utf16ToAnsi(body, false);
        case JobFileEncoding::kUtf16Be:
            return Utf16ToAnsi(body, true);
        default:
            return std::string(body);
    }
}

// Code-page text holds only characters of the Basic Multilingual Plane: one UTF-16 unit each.
std::string AnsiToUtf16(std::string_view ansi, bool bigEndian) {
    // Goes through UTF-8 to share the one table. No byte order mark is written.
    const std::string utf8 = AnsiToUtf8(ansi);
    std::string out;
    out.reserve(ansi.size() * 2);
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // This UTF-8 comes from AnsiToUtf8, so it is well formed and at most three bytes long per
        // character; that is why two comparisons on the lead byte suffice.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
        char32_t unit = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & 0x0F;
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            unit = (unit << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += length;
        const auto high = static_cast<char>((unit >> 8) & 0xFF);
        const auto low = static_cast<char>(unit & 0xFF);
        // The unit 0x20AC is written as 20 AC in big-endian order and as AC 20 in little-endian
        // order.
        out.push_back(bigEndian ? high : low);
        out.push_back(bigEndian ? low : high);
    }
    return out;
}

}  // namespace

// Unlike ReadRegularFile, this follows symbolic links, accepts other kinds of file and sets no
// practical size limit. The caller's bytes are replaced only on success.
bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "Cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    std::string out;
    // One less than the maximum, so that the extra byte ReadUpTo adds to the limit does not wrap
    // around.
    const bool ok = ReadUpTo(fd, path, std::string().max_size() - 1, out, error);
    ::close(fd);
    if (ok) {
        bytes = std::move(out);
    }
    return ok;
}

// The three marks start with different bytes, so the order of the tests does not matter. Without a
// mark, an empty file included, the answer is kAnsi.
JobFileEncoding DetectJobFileEncoding(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return JobFileEncoding::kUtf8;
    }
    if (bytes.starts_with("\xFF\xFE")) {
        return JobFileEncoding::kUtf16Le;
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return JobFileEncoding::kUtf16Be;
    }
    return JobFileEncoding::kAnsi;
}

// The views point at string literals and stay valid for the whole run. None of the marks contains
// a zero byte, so their lengths come out right: three bytes for UTF-8, two for UTF-16.
std::string_view JobFileByteOrderMark(JobFileEncoding encoding) {
    switch (encoding) {
        case JobFileEncoding::kUtf8:
            return "\xEF\xBB\xBF";
        case JobFileEncoding::kUtf16Le:
            return "\xFF\xFE";
        case JobFileEncoding::kUtf16Be:
            return "\xFE\xFF";
        default:
            return {};
    }
}

// The reverse of DecodeAs except for the mark; a caller that wants the file in its former form
// puts JobFileByteOrderMark in front.
std::string EncodeJobFileText(std::string_view ansi, JobFileEncoding encoding) {
    switch (encoding) {
        case JobFileEncoding::kUtf8:
            return AnsiToUtf8(ansi);
        case JobFileEncoding::kUtf16Le:
            return AnsiToUtf16(ansi, false);
        case JobFileEncoding::kUtf16Be:
            return AnsiToUtf16(ansi, true);
        default:
            return std::string(ansi);
    }
}

bool ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes, std::string& bytes,
                     std::string& error, bool* tooLarge) {
    if (tooLarge != nullptr) {
        *tooLarge = false;
    }
    // O_NONBLOCK: opening a fifo must not wait for a writer; it is refused right after.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // With O_NOFOLLOW, open reports ELOOP when the last part of the path is a symbolic link,
        // which gets its own message.
        error = errno == ELOOP ? path.string() + " is a symbolic link, not a job file"
                               : "Cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Checks the open descriptor rather than the path, so the file examined is the file read even
    // if the name is replaced in between.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = path.string() + " is not a regular file";
        ::close(fd);
        return false;
    }
    std::string out;
    // A file already over the limit is not read at all. One within it is still read with the
    // limit, because it can grow after fstat.
    const bool read =
        static_cast<std::uint64_t>(info.st_size) <= maxBytes && ReadUpTo(fd, path, maxBytes, out, error);
    ::close(fd);
    // Tested before the read result, because an oversized file also leaves read false. The size of
    // what was read catches a file that grew. *tooLarge lets a caller tell this refusal from other
    // failures.
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes || out.size() > maxBytes) {
        if (tooLarge != nullptr) {
            *tooLarge = true;
        }
        error = path.string() + " is larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    if (read) {
        bytes = std::move(out);
    }
    return read;
}

// The content is reset first, so after a failure it holds no old text and only tooLarge may be
// set.
bool ReadJobFile(const std::filesystem::path& path, JobFileContent& content, std::string& error) {
    content = JobFileContent();
    std::string bytes;
    if (!ReadRegularFile(path, kMaxJobFileBytes, bytes, error, &content.tooLarge)) {
        return false;
    }
    content.encoding = DetectJobFileEncoding(bytes);
    content.text = DecodeAs(bytes, content.encoding);
    return true;
}

// For callers that do not write the file back: the detected encoding is dropped. The caller's text
// is untouched on failure.
bool ReadJobFile(const std::filesystem::path& path, std::string& text, std::string& error) {
    JobFileContent content;
    if (!ReadJobFile(path, content, error)) {
        return false;
    }
    text = std::move(content.text);
    return true;
}

// A line feed ends a line instead of separating two, so "a\r\nb\n" gives "a" and "b" with no empty
// line after them, while empty lines in the middle are kept. One carriage return before the line
// feed is removed; a lone one elsewhere does not split.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

// Separators divide, so "a;;b;" gives "a", "", "b" and "", yet an empty text gives no pieces at
// all. The pieces are views into the text, which must outlive them.
std::vector<std::string_view> SplitKeepEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    if (text.empty()) {
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The last line also gets its line end, so SplitLines gives the same lines back as long as none
// contains a line feed or ends in a carriage return.
std::string JoinCrLf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

namespace {

// A replaced file keeps what an administrator set on it; the owner goes first because a change
// of owner clears the set-id bits of the mode.
bool MatchModeAndOwner(int fd, const struct stat& target, std::string& error) {
    struct stat own {};
    if (::fstat(fd, &own) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // Ownership is changed only when it differs, because an ordinary user may not give files away
    // and a needless call could fail.
    if ((own.st_uid != target.st_uid || own.st_gid != target.st_gid) &&
        ::fchown(fd, target.st_uid, target.st_gid) != 0) {
        error = std::string("Cannot keep the owner of the file: ") + std::strerror(errno);
        return false;
    }
    // The mask drops the file type bits from st_mode and keeps the permissions with the set-id and
    // sticky bits.
    if (::fchmod(fd, target.st_mode & 07777) != 0) {
        error = std::string("Cannot keep the mode of the file: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// The descriptor is closed even when the sync fails, and the sync error is then the one reported.
// Syncing before the rename keeps a crash from leaving the new name on content that had not
// reached the disk.
bool FlushAndClose(int fd, std::string& error) {
    bool ok = ::fsync(fd) == 0;
    if (!ok) {
        error = std::strerror(errno);
    }
    if (::close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    return ok;
}

}  // namespace

bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, std::string& error) {
    return WriteFileAtomic(path, bytes, AtomicWriteOptions{}, error);
}

bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                     const AtomicWriteOptions& options, std::string& error) {
    struct stat target {};
    // lstat looks at a link itself, not at what it points to. Only ENOENT means a new file; other
    // failures stop here before anything is created.
    const bool exists = ::lstat(path.c_str(), &target) == 0;
    if (!exists && errno != ENOENT) {
        error = "Cannot inspect " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    // When links are not refused, the rename replaces the link itself and leaves the file it
    // points to alone.
    if (exists && S_ISLNK(target.st_mode) && options.refuseSymlink) {
        error = path.string() + " is a symbolic link; it is not replaced";
        return false;
    }
    // The temporary file goes in the target's own folder because rename cannot cross file systems.
    // A bare file name has no parent path, so the current directory stands in.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::filesystem::path temp;
    const int fd = CreateUniqueTempFile(folder, options.newFileMode, temp, error);
    if (fd < 0) {
        return false;
    }
    // Mode and owner are carried over only from a regular file; in other cases the temporary file
    // keeps the mode it was created with.
    const bool keep = exists && S_ISREG(target.st_mode);
    bool ok = (!keep || MatchModeAndOwner(fd, target, error)) && WriteAll(fd, bytes, error);
    // FlushAndClose stands on the left so that it runs after a failed write too; the other way
    // round, && would skip it and leak the descriptor.
    ok = FlushAndClose(fd, error) && ok;
    // The rename swaps the name in one step, so a reader opening the path sees the old content or
    // the new, not a mixture.
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    // Up to this point the target has not been touched, so removing the temporary file leaves
    // things as they were.
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The new content is in place; a folder that refuses a sync (some file systems) does not undo it.
    std::string ignored;
    SyncFolder(folder, ignored);
    return true;
}

// from must not be empty, since an empty text is found at every position and the loop would not
// end. The search resumes after the inserted text, so replacing "a" with "aa" does not match its
// own output.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

// In a text of blanks the first loop runs to the end and the second does not start, so the result
// is empty.
std::string Trim(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlank(s[b])) {
        ++b;
    }
    while (e > b && IsBlank(s[e - 1])) {
        --e;
    }
    return std::string(s.substr(b, e - b));
}

// Leading blanks stay, which keeps indentation and column positions.
std::string TrimRight(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && IsBlank(s[e - 1])) {
        --e;
    }
    return std::string(s.substr(0, e));
}

// Works on ASCII letters without regard to the locale. Bytes from 80h up are left alone, so
// accented letters keep their case and UTF-8 sequences stay intact.
std::string ToUpperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string ToLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Comparing lengths first avoids making two copies when the texts cannot match; folding does not
// change the length.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ToUpperAscii(a) == ToUpperAscii(b);
}

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// Accepts a whole decimal number and nothing around it: "12a", " 12" and "2147483648" are refused.
// The caller's value changes only on success.
bool ParseInt(std::string_view s, int& value) {
    // from_chars does not accept a plus sign, so it is removed first. The second test is needed
    // because "+-5" would otherwise be read as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') {
            return false;
        }
    }
    if (s.empty()) {
        return false;
    }
    int v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops quietly at the first character it cannot use, so the end pointer must be
    // compared to catch trailing text.
    if (ec != std::errc() || ptr != s.data() + s.size()) {
        return false;
    }
    value = v;
    return true;
}

// Three bytes form 24 bits, written as four characters of six bits each, with '=' where the last
// group has no byte. The single byte "M" is 0x4D, the group is 0x4D0000, its top two indexes are
// 19 and 16, and the result is "TQ==".
std::string EncodeBase64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The length is rounded up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (left > 1) {
            group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
        }
        if (left > 2) {
            group |= static_cast<std::uint8_t>(bytes[i + 2]);
        }
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out.push_back(left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
        out.push_back(left > 2 ? kAlphabet[group & 0x3F] : '=');
    }
    return out;
}

}  // namespace tambo::base
