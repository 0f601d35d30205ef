#include "receipt/job_file.h"

#include <algorithm>

#include "base/helpers.h"
#include "base/text.h"
#include "receipt/job_runner.h"
#include "receipt/job_support.h"
#include "receipt/norvex.h"

namespace tambo::receipt {
namespace {

constexpr size_t kExcerptLength = 60;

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

std::vector<std::string> CleanJobLines(const std::string& text, bool& removed) {
    std::vector<std::string> kept;
    removed = false;
    for (const auto& raw : base::SplitLines(text)) {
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
    return kept;
}

bool RemoveMessagesFromFile(const std::filesystem::path& path, std::string& error) {
    base::JobFileContent content;
    if (!base::ReadJobFile(path, content, error)) {
        error = "RemoveMessagesFromFile | " + error;
        return true;
    }
    bool removed = false;
    const std::vector<std::string> kept = CleanJobLines(content.text, removed);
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

namespace {

// The lines as the runner takes them, and the caps a file must stay under.
void TakeLines(base::Logger& log, const std::string& text, JobFile& job) {
    std::vector<std::string> lines = base::SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > kMaxJobLineLength) {
            job.problemLine = static_cast<int>(i) + 1;
            job.problem = "Linia are " + std::to_string(lines[i].size()) + " caractere (maxim " +
                          std::to_string(kMaxJobLineLength) + "); nu s-a tiparit nimic: " + Excerpt(lines[i]);
            return;
        }
    }
    for (auto& line : lines) {
        line = base::ReplaceAll(std::move(line), "\t", "  ");
    }
    job.fileLines = lines;
    if (!lines.empty() && base::EqualsIgnoreCase(base::Trim(lines.front()), kWeHandleErrors)) {
        lines.erase(lines.begin());
        job.callerHandlesErrors = true;
    }
    for (auto& line : lines) {
        line = base::ReplaceAll(std::move(line), "\" \"", " ");
        std::string fprint;
        if (ConvertNorvexLine(log, line, fprint)) {
            line = fprint;
        }
    }
    job.reportOnly = std::all_of(lines.begin(), lines.end(),
                                 [](const std::string& line) { return IsBlank(line) || IsReportLine(line); });
    job.lines = std::move(lines);
}

}  // namespace

void ReadJob(base::Logger& log, std::shared_ptr<base::File> file, const std::filesystem::path& path,
             const std::string& name, JobFile& job) {
    job = JobFile();
    job.path = path;
    job.name = name;
    job.file = std::move(file);
    std::string bytes;
    bool tooLarge = false;
    std::string error;
    base::FileIdentity written;
    if (job.file->Identity(written)) {
        job.writtenNs = written.mtimeNs;
    }
    if (!job.file->ReadAll(base::kMaxJobFileBytes, bytes, tooLarge, error)) {
        job.file->Identity(job.identity);
        if (tooLarge) {
            // Nothing of it runs; the job fails in the usual form, before anything is sent.
            job.problemLine = 0;
            job.problem = "Fisierul bonului are peste " + std::to_string(base::kMaxJobFileBytes) +
                          " octeti (maxim 1 MiB); nu s-a tiparit nimic";
        } else {
            job.loadError = error;
        }
        return;
    }
    job.encoding = base::DetectJobFileEncoding(bytes);
    std::string text = base::DecodeJobFileBytes(bytes);
    bool removed = false;
    const std::vector<std::string> kept = CleanJobLines(text, removed);
    if (removed) {
        // Written back as it came (the same byte-order mark and encoding), so that a failed job
        // moved back into the scan folder runs as if fresh.
        text = base::Trim(base::JoinCrLf(kept));
        bytes = std::string(base::JobFileByteOrderMark(job.encoding)) +
                base::EncodeJobFileText(text, job.encoding);
        std::string ignored;
        if (job.file->Writable()) {
            job.file->Replace(bytes, ignored);
        }
    }
    job.bytes = std::move(bytes);
    job.file->Identity(job.identity);
    TakeLines(log, text, job);
}

bool ReadJob(base::Logger& log, const std::filesystem::path& path, JobFile& job, std::string& error) {
    base::Folder folder;
    auto file = std::make_shared<base::File>();
    if (!base::Folder::Open(path.has_parent_path() ? path.parent_path() : ".", folder, error) ||
        !folder.OpenFile(path.filename().string(), true, *file, error)) {
        return false;
    }
    ReadJob(log, std::move(file), path, path.filename().string(), job);
    return true;
}

std::string JobRunner::JobError(int lineNumber, const std::string& line, const std::string& error) {
    const std::string block = JobErrorBlock(lineNumber, line, error);
    std::string appendError = "the file cannot be written";
    const JobFile* job = m_job;
    const bool appended = job != nullptr && job->file && job->file->Writable() &&
                          job->file->Append(base::EncodeJobFileText(block, job->encoding), appendError);
    if (!appended && job != nullptr) {
        m_hooks.Log("Eroarea nu a putut fi scrisa in " + job->path.string() + ": " + appendError,
                    base::EventKind::Error);
    }
    return base::Trim(block);
}

}  // namespace tambo::receipt
