#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tambo::base {

// Inside the program text is single-byte in this code page; we convert only at the edges.
inline constexpr const char* kAnsiCodePage = "WINDOWS-1250";

// UTF-8 to the code page. Comma-below s/t (as typed on modern keyboards) become the cedilla
// forms the code page holds; anything else it cannot hold, and malformed UTF-8, becomes '?'.
std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf16ToAnsi(std::string_view bytes, bool bigEndian);

// Job file bytes to code-page text: a UTF-8 or UTF-16 LE/BE byte-order mark selects the
// encoding, without one the bytes already are the code page.
std::string DecodeJobFileBytes(std::string_view bytes);

bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes, std::string& error);
// A regular file of at most maxBytes, never through a symbolic link; tooLarge tells a file
// refused for its size.
bool ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes, std::string& bytes,
                     std::string& error, bool* tooLarge = nullptr);

// How a job file's bytes are written: chosen by its byte-order mark, the code page without one.
enum class JobFileEncoding { kAnsi, kUtf8, kUtf16Le, kUtf16Be };

// Far above any receipt a shop prints; reading stops there, so a huge file never fills memory.
inline constexpr std::size_t kMaxJobFileBytes = 1024 * 1024;

struct JobFileContent {
    std::string text;  // code-page text
    JobFileEncoding encoding = JobFileEncoding::kAnsi;
    bool tooLarge = false;  // over kMaxJobFileBytes: nothing was kept
};

JobFileEncoding DetectJobFileEncoding(std::string_view bytes);
std::string_view JobFileByteOrderMark(JobFileEncoding encoding);
// Code-page text as the bytes of the encoding, without the byte-order mark.
std::string EncodeJobFileText(std::string_view ansi, JobFileEncoding encoding);

// A job file is read only when it is a regular file (never through a symbolic link, nor a
// device, fifo or folder) and no larger than kMaxJobFileBytes.
bool ReadJobFile(const std::filesystem::path& path, JobFileContent& content, std::string& error);
bool ReadJobFile(const std::filesystem::path& path, std::string& text, std::string& error);

// Lines separated by CR LF or LF; a final line break does not make an extra empty line.
std::vector<std::string> SplitLines(std::string_view text);
// Pieces between separators, empty ones kept (a trailing separator gives a trailing empty
// piece); empty text gives no piece.
std::vector<std::string_view> SplitKeepEmpty(std::string_view text, char separator);
// Every line followed by CR LF.
std::string JoinCrLf(const std::vector<std::string>& lines);
struct AtomicWriteOptions {
    unsigned newFileMode = 0644;  // a file that exists keeps its own mode and owner
    bool refuseSymlink = false;   // fail rather than replace a symbolic link with a file
};

// Replaces the file's content through a short-named temporary file in the same folder and a
// rename, so a failed write (full disk) leaves the old content in place and any file name the
// folder can hold works. A symbolic link in the file's place is replaced, never followed, unless
// the options refuse it.
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, std::string& error);
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                     const AtomicWriteOptions& options, std::string& error);

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);
std::string Trim(std::string_view s);
std::string TrimRight(std::string_view s);
std::string ToUpperAscii(std::string_view s);

// RFC 4648 alphabet with "=" padding and no line breaks.
std::string EncodeBase64(std::string_view bytes);
std::string ToLowerAscii(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix);
// Decimal integer with an optional sign and nothing else; false on overflow of int.
bool ParseInt(std::string_view s, int& value);

}  // namespace tambo::base
