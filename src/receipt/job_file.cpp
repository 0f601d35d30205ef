#include <fcntl.h>
#include <unistd.h>

#include "base/helpers.h"
#include "base/text.h"
#include "receipt/job_runner.h"

namespace tambo::receipt {
namespace {

bool AppendToFile(const std::filesystem::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

bool RemoveMessagesFromFile(const std::filesystem::path& path, std::string& error) {
    std::string text;
    if (!base::ReadJobFile(path, text, error)) {
        error = "RemoveMessagesFromFile | " + error;
        return true;
    }
    std::vector<std::string> kept;
    bool removed = false;
    for (const auto& raw : base::SplitLines(text)) {
        const std::string line = base::Trim(raw);
        if (!line.empty() && line.front() == '#' && base::ToUpperAscii(line) != "#WEHANDLEERRORS") {
            removed = true;
            continue;
        }
        kept.push_back(line);
    }
    if (removed) {
        std::string out = base::JoinCrLf(kept);
        out = base::Trim(out);
        std::string inner;
        if (!base::WriteFileAtomic(path, out, inner)) {
            error = "RemoveMessagesFromFile | " + inner;
        }
    }
    return true;
}

std::string JobRunner::JobError(int lineNumber, const std::string& line, const std::string& error) {
    const std::string text = "\r\n\r\n#Linia " + std::to_string(lineNumber) + " | " + line + "\r\n#" + error;
    AppendToFile(m_state.path, text);
    return base::Trim(text);
}

bool JobRunner::LoadLines(const std::filesystem::path& path, std::vector<std::string>& lines,
                          std::string& error) {
    std::string text;
    if (!base::ReadJobFile(path, text, error)) {
        return false;
    }
    lines = base::SplitLines(text);
    for (auto& line : lines) {
        std::string expanded;
        for (char c : line) {
            expanded += c == '\t' ? std::string("  ") : std::string(1, c);
        }
        line = std::move(expanded);
    }
    return true;
}

}  // namespace tambo::receipt
