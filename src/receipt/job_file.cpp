#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/helpers.h"
#include "base/text.h"
#include "receipt/job_runner.h"
#include "receipt/job_support.h"

namespace tambo::receipt {
namespace {

constexpr size_t kExcerptLength = 60;

// Writes all of bytes at the end of the job file, in the file's own encoding (its byte-order
// mark says which). Never through a symbolic link, and only into a regular file.
bool AppendToJobFile(const std::filesystem::path& path, std::string_view text, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return false;
    }
    char head[3] = {};
    const ssize_t headLength = ::pread(fd, head, sizeof head, 0);
    const auto encoding = base::DetectJobFileEncoding(
        std::string_view(head, headLength > 0 ? static_cast<size_t>(headLength) : 0));
    const std::string bytes = base::EncodeJobFileText(text, encoding);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

// The job-error block: an empty line, then lines that all start with "#" and end with CR LF
// between them, whatever line breaks the texts carry (a status text has bare LFs, a sale line
// its discount suffix), so that a run after the job is moved back removes all of it.
std::string JobErrorBlock(int lineNumber, const std::string& line, const std::string& error) {
    std::string block = "\r\n";
    const auto add = [&block](const std::string& text) {
        const std::string unified = base::ReplaceAll(base::ReplaceAll(text, "\r\n", "\n"), "\r", "\n");
        std::vector<std::string> pieces = base::SplitLines(unified);
        if (pieces.empty()) {
            pieces.emplace_back();
        }
        for (const std::string& piece : pieces) {
            block += piece.starts_with('#') ? "\r\n" + piece : "\r\n#" + piece;
        }
    };
    add("Linia " + std::to_string(lineNumber) + " | " + line);
    add(error);
    return block;
}

std::string Excerpt(const std::string& line) {
    return line.size() <= kExcerptLength ? line : line.substr(0, kExcerptLength) + "...";
}

}  // namespace

bool RemoveMessagesFromFile(const std::filesystem::path& path, std::string& error) {
    base::JobFileContent content;
    if (!base::ReadJobFile(path, content, error)) {
        error = "RemoveMessagesFromFile | " + error;
        return true;
    }
    std::vector<std::string> kept;
    bool removed = false;
    for (const auto& raw : base::SplitLines(content.text)) {
        const std::string line = base::Trim(raw);
        // The marker counts only as the first line; anywhere else it is one more comment.
        const bool marker = base::ToUpperAscii(line) == "#WEHANDLEERRORS" && kept.empty();
        if (!line.empty() && line.front() == '#' && !marker) {
            removed = true;
            continue;
        }
        if (!line.empty() || !kept.empty()) {
            kept.push_back(line);
        }
    }
    if (removed) {
        // Written back as it came: the same byte-order mark and encoding.
        const std::string text = base::Trim(base::JoinCrLf(kept));
        const std::string bytes = std::string(base::JobFileByteOrderMark(content.encoding)) +
                                  base::EncodeJobFileText(text, content.encoding);
        std::string inner;
        if (!base::WriteFileAtomic(path, bytes, inner)) {
            error = "RemoveMessagesFromFile | " + inner;
        }
    }
    return true;
}

std::string JobRunner::JobError(int lineNumber, const std::string& line, const std::string& error) {
    const std::string block = JobErrorBlock(lineNumber, line, error);
    std::string appendError;
    if (!AppendToJobFile(m_state.path, block, appendError)) {
        m_hooks.Log("Eroarea nu a putut fi scrisa in " + m_state.path.string() + ": " + appendError,
                    base::EventKind::Error);
    }
    return base::Trim(block);
}

bool JobRunner::LoadLines(const std::filesystem::path& path, std::vector<std::string>& lines,
                          std::string& error) {
    m_fileProblem = {};
    base::JobFileContent content;
    if (!base::ReadJobFile(path, content, error)) {
        if (!content.tooLarge) {
            return false;
        }
        // Nothing of it runs; the job fails in the usual form, before anything is sent.
        lines.clear();
        m_fileProblem = {0, "Fisierul bonului are peste " + std::to_string(base::kMaxJobFileBytes) +
                                " octeti (maxim 1 MiB); nu s-a tiparit nimic"};
        return true;
    }
    lines = base::SplitLines(content.text);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > kMaxJobLineLength) {
            m_fileProblem = {static_cast<int>(i) + 1, "Linia are " + std::to_string(lines[i].size()) +
                                                          " caractere (maxim " +
                                                          std::to_string(kMaxJobLineLength) +
                                                          "); nu s-a tiparit nimic: " + Excerpt(lines[i])};
            lines.clear();
            return true;
        }
    }
    for (auto& line : lines) {
        line = base::ReplaceAll(std::move(line), "\t", "  ");
    }
    return true;
}

}  // namespace tambo::receipt
