/*
 * Keeps the running job and the finished jobs that could not be filed in a small text file, so
 * that a restart can tell how far things got. Text and Parse are the two directions of one format:
 * a header line, then sections of "Name=value" lines. Each change is made in memory first, then
 * Save rewrites the whole file, synced or not depending on what losing it would cost. Load has to
 * come before any change, because Save writes just what is in memory and would replace the records
 * on disk.
 */
#include "driver/job_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>

#include "base/text.h"

namespace tambo::driver {

namespace fs = std::filesystem;

namespace {

// Parse compares the whole first line, so changing this text makes Load refuse journals already on
// disk.
constexpr const char* kHeader = "TamboJobJournal 1";
constexpr const char* kJobSection = "[Job]";
constexpr const char* kUnfiledSection = "[Unfiled]";

// File names may hold any byte but "/" and NUL: line breaks and "%" are written as %XX.
std::string Escape(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and would be
        // taken for control characters. A line feed becomes "%0A" and "50%" becomes "50%25". "="
        // needs no escape, because Parse cuts at the first one.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '%') {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// Takes upper case only, which is what Escape writes; -1 marks any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Undoes Escape. On false, out may hold the part decoded so far.
bool Unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow the "%": "a%4" ends too early and is refused.
        if (i + 2 >= text.size()) {
            return false;
        }
        const int high = HexDigit(text[i + 1]);
        const int low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        // For "%0A" this is 0 * 16 + 10 = 10, the line feed.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// The whole text must be one number in the range of the type: an empty text, " 12" and "12x" are
// all refused. After "12x" value already holds 12, so it must not be used when this returns false.
template <typename Number>
bool ParseNumber(const std::string& text, Number& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// Started leaves the switch and shares the final return, so a step without a case of its own would
// also be written as "started".
const char* StepName(JobStep step) {
    switch (step) {
        case JobStep::Closing:
            return "closing";
        case JobStep::Failed:
            return "failed";
        case JobStep::Started:
            break;
    }
    return "started";
}

// Compares against StepName, so the words are spelled in one place. A new step has to be added to
// this list as well, or journals holding it cannot be read.
bool StepFromName(const std::string& name, JobStep& step) {
    for (const JobStep candidate : {JobStep::Started, JobStep::Closing, JobStep::Failed}) {
        if (name == StepName(candidate)) {
            step = candidate;
            return true;
        }
    }
    return false;
}

using Fields = std::map<std::string, std::string>;

// Path alone does not tell a file from a later one put in its place; device, inode, size and
// modification time together with it do. ReadIdentity reads the same five fields.
void AddIdentity(std::vector<std::string>& lines, const fs::path& path, const FileIdentity& file) {
    lines.push_back("Path=" + Escape(path.string()));
    lines.push_back("Device=" + std::to_string(file.device));
    lines.push_back("Inode=" + std::to_string(file.inode));
    lines.push_back("Size=" + std::to_string(file.size));
    lines.push_back("MtimeNs=" + std::to_string(file.mtimeNs));
}

// Reads one field; a missing one keeps the default, a malformed one fails.
class FieldReader {
  public:
    // Keeps references only, so the fields and the error string must outlive the reader.
    FieldReader(const Fields& fields, std::string& error) : m_fields(fields), m_error(error) {}

    // Serves the number types; for Money, string and path the compiler prefers the plain overloads
    // below.
    template <typename Number>
    void Read(const char* name, Number& value) {
        const auto it = m_fields.find(name);
        if (it != m_fields.end() && !ParseNumber(it->second, value)) {
            Fail(name);
        }
    }
    void Read(const char* name, base::Money& value) {
        const auto it = m_fields.find(name);
        if (it == m_fields.end()) {
            return;
        }
        const auto parsed = base::Money::Parse(it->second);
        if (!parsed) {
            Fail(name);
            return;
        }
        value = *parsed;
    }
    void Read(const char* name, std::string& value) {
        const auto it = m_fields.find(name);
        // A failed Unescape may leave value half filled, which does no harm, as Ok() then makes
        // the caller refuse the whole record.
        if (it != m_fields.end() && !Unescape(it->second, value)) {
            Fail(name);
        }
    }
    // Unlike the other overloads, a missing field sets the value to an empty path, which ReadEntry
    // and ReadUnfiled refuse.
    void Read(const char* name, fs::path& value) {
        std::string text;
        Read(name, text);
        value = text;
    }
    void ReadIdentity(fs::path& path, FileIdentity& file) {
        Read("Path", path);
        Read("Device", file.device);
        Read("Inode", file.inode);
        Read("Size", file.size);
        Read("MtimeNs", file.mtimeNs);
    }
    // Gives the raw text, not unescaped, for fields that hold a fixed word. A missing field reads
    // as empty, which matches no step and no outcome, so both are required.
    std::string Text(const char* name) const {
        const auto it = m_fields.find(name);
        return it == m_fields.end() ? std::string() : it->second;
    }
    // Keeps the name of the first bad field; reading goes on, but later failures do not replace
    // the message.
    void Fail(const char* name) {
        if (m_ok) {
            m_error = std::string("bad value of ") + name;
        }
        m_ok = false;
    }
    bool Ok() const { return m_ok; }

  private:
    const Fields& m_fields;
    std::string& m_error;
    bool m_ok = true;
};

bool ReadEntry(const Fields& fields, JournalEntry& entry, std::string& error) {
    FieldReader reader(fields, error);
    reader.ReadIdentity(entry.path, entry.file);
    reader.Read("Name", entry.name);
    reader.Read("Runs", entry.runs);
    int handles = 0;
    reader.Read("CallerHandlesErrors", handles);
    entry.callerHandlesErrors = handles != 0;
    // The claimed file keeps the job's name, so the last part of the path serves:
    // ".../0000000007/bon.txt" gives "bon.txt".
    if (entry.name.empty()) {
        entry.name = entry.path.filename().string();  // written before names were kept
    }
    if (!StepFromName(reader.Text("Step"), entry.step)) {
        reader.Fail("Step");
    }
    int counted = 1;  // journals written before this field always held counters
    reader.Read("Counted", counted);
    entry.counted = counted != 0;
    reader.Read("DocNo", entry.before.docNo);
    reader.Read("ZNo", entry.before.zNo);
    reader.Read("Payments", entry.before.payments);
    reader.Read("Cash", entry.before.cash);
    reader.Read("CashIn", entry.before.cashIn);
    reader.Read("CashOut", entry.before.cashOut);
    reader.Read("Parts", entry.parts.order);
    reader.Read("JobCashIn", entry.parts.cashIn);
    reader.Read("JobCashOut", entry.parts.cashOut);
    reader.Read("AnswerCode", entry.parts.answerCode);
    reader.Read("Allreceipt", entry.allreceipt);
    reader.Read("FiscReceipt", entry.fiscReceipt);
    return reader.Ok() && !entry.path.empty();
}

bool ReadUnfiled(const Fields& fields, UnfiledJob& job, std::string& error) {
    FieldReader reader(fields, error);
    reader.ReadIdentity(job.path, job.file);
    const std::string outcome = reader.Text("Outcome");
    // Anything but these two words is refused, not taken as failed, since the outcome decides
    // which folder the job belongs in.
    if (outcome != "printed" && outcome != "failed") {
        reader.Fail("Outcome");
    }
    job.printed = outcome == "printed";
    return reader.Ok() && !job.path.empty();
}

// The new text replaces the old whole (a rename), in the page cache only: it survives the
// program being killed, not a power cut.
bool ReplaceUnsynced(const fs::path& path, const std::string& text, std::string& error) {
    // The temporary file lies beside the journal, so the rename stays within one file system and
    // swaps the text in a single step.
    fs::path temp = path;
    temp += ".new";
    // O_TRUNC clears what an interrupted save may have left; O_NOFOLLOW makes the open fail if the
    // name is a link.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // A short write counts as a failure, so a cut-off text never replaces the journal.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!written) {
        error = std::strerror(errno);
    }
    // close comes first in the test so that the descriptor is released in every case; the rename
    // happens only if both write and close succeeded. When the write failed, its own error text is
    // kept and not overwritten by a later errno.
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        if (written) {
            error = std::strerror(errno);
        }
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

// A field added here needs its counterpart in ReadEntry, with a default for journals that lack it.
// The order of fields within a section does not matter to Parse.
std::string JobJournal::Text() const {
    std::vector<std::string> lines = {kHeader};
    if (m_current) {
        const JournalEntry& e = *m_current;
        lines.push_back(kJobSection);
        AddIdentity(lines, e.path, e.file);
        lines.push_back("Name=" + Escape(e.name));
        lines.push_back("Runs=" + std::to_string(e.runs));
        lines.push_back(std::string("CallerHandlesErrors=") + (e.callerHandlesErrors ? "1" : "0"));
        lines.push_back(std::string("Step=") + StepName(e.step));
        lines.push_back(std::string("Counted=") + (e.counted ? "1" : "0"));
        lines.push_back("DocNo=" + std::to_string(e.before.docNo));
        lines.push_back("ZNo=" + std::to_string(e.before.zNo));
        lines.push_back("Payments=" + e.before.payments.ToPlain());
        lines.push_back("Cash=" + e.before.cash.ToPlain());
        lines.push_back("CashIn=" + e.before.cashIn.ToPlain());
        lines.push_back("CashOut=" + e.before.cashOut.ToPlain());
        lines.push_back("Parts=" + Escape(e.parts.order));
        lines.push_back("JobCashIn=" + e.parts.cashIn.ToPlain());
        lines.push_back("JobCashOut=" + e.parts.cashOut.ToPlain());
        lines.push_back("AnswerCode=" + std::to_string(e.parts.answerCode));
        lines.push_back("Allreceipt=" + Escape(e.allreceipt));
        lines.push_back("FiscReceipt=" + Escape(e.fiscReceipt));
    }
    for (const UnfiledJob& job : m_unfiled) {
        lines.push_back(kUnfiledSection);
        AddIdentity(lines, job.path, job.file);
        lines.push_back(std::string("Outcome=") + (job.printed ? "printed" : "failed"));
    }
    return base::JoinCrLf(lines);
}

// Collects the sections first, then reads them into local variables; the members change only when
// everything was valid, so a bad text leaves them as they were.
bool JobJournal::Parse(const std::string& text, std::string& error) {
    const std::vector<std::string> lines = base::SplitLines(text);
    if (lines.empty() || lines.front() != kHeader) {
        error = "not a job journal";
        return false;
    }
    std::vector<std::pair<std::string, Fields>> sections;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line == kJobSection || line == kUnfiledSection) {
            sections.push_back({line, {}});
            continue;
        }
        const size_t eq = line.find('=');
        // An empty line, a field before the first section or a line without "=" fails the whole
        // text. The message counts lines from 1, hence i + 1.
        if (line.empty() || sections.empty() || eq == std::string::npos) {
            error = "unexpected line " + std::to_string(i + 1);
            return false;
        }
        // Cut at the first "=", so "Path=/a=b" gives the value "/a=b". If a name comes twice in a
        // section, the last one counts.
        sections.back().second[line.substr(0, eq)] = line.substr(eq + 1);
    }
    std::optional<JournalEntry> current;
    std::vector<UnfiledJob> unfiled;
    for (const auto& [name, fields] : sections) {
        if (name == kJobSection) {
            JournalEntry entry;
            // One job runs at a time, so a second [Job] section is refused.
            if (current || !ReadEntry(fields, entry, error)) {
                error = "bad job record: " + (error.empty() ? std::string("more than one") : error);
                return false;
            }
            current = entry;
        } else {
            UnfiledJob job;
            if (!ReadUnfiled(fields, job, error)) {
                error = "bad unfiled record: " + error;
                return false;
            }
            unfiled.push_back(job);
        }
    }
    m_current = std::move(current);
    m_unfiled = std::move(unfiled);
    return true;
}

bool JobJournal::Load(std::string& error) {
    m_loaded = false;
    std::error_code ec;
    // Only a clear "not there" counts as an empty journal. When the check itself fails, the code
    // goes on to read the file and report the error; taking it as empty would lose the record of
    // jobs that have already run.
    if (!fs::exists(m_file, ec) && !ec) {
        m_current.reset();
        m_unfiled.clear();
        m_loaded = true;
        return true;
    }
    std::string text;
    std::string inner;
    if (!base::ReadFileBytes(m_file, text, inner) || !Parse(text, inner)) {
        error = "Jurnalul bonurilor " + m_file.string() + " nu poate fi citit (" + inner +
                "); bonurile asteapta pana este reparat sau sters";
        return false;
    }
    m_loaded = true;
    return true;
}

// On failure the members keep the new state, so memory is ahead of the disk until a later save
// succeeds.
bool JobJournal::Save(Durability durability, std::string& error) {
    std::string inner;
    const bool ok = durability == Durability::Synced ? base::WriteFileAtomic(m_file, Text(), inner)
                                                     : ReplaceUnsynced(m_file, Text(), inner);
    if (!ok) {
        error = "Jurnalul bonurilor " + m_file.string() + " nu poate fi scris (" + inner + ")";
        return false;
    }
    return true;
}

// Replaces any current entry. A caller that wants the job on record before it runs has to wait for
// true.
bool JobJournal::Begin(const JournalEntry& entry, std::string& error) {
    m_current = entry;
    return Save(Durability::Synced, error);
}

bool JobJournal::SetStep(JobStep step, std::string allreceipt, std::string fiscReceipt, std::string& error) {
    // Without a current job there is nothing to record, and that counts as success.
    if (!m_current) {
        return true;
    }
    m_current->step = step;
    m_current->allreceipt = std::move(allreceipt);
    m_current->fiscReceipt = std::move(fiscReceipt);
    // Closing is the one step saved synced. After a power cut the disk may still show the state
    // before a Started or Failed step.
    return Save(step == JobStep::Closing ? Durability::Synced : Durability::Unsynced, error);
}

bool JobJournal::Finish(std::string& error) {
    m_current.reset();
    // If this save is lost in a power cut, the journal still shows the finished job as the current
    // one.
    return Save(Durability::Unsynced, error);
}

// The job leaves the current entry and joins the unfiled list in one save, so the file never shows
// it in neither place. Synced, because without the record JobClaims::Load would queue the job
// again.
bool JobJournal::FinishUnfiled(const UnfiledJob& job, std::string& error) {
    m_current.reset();
    m_unfiled.push_back(job);
    return Save(Durability::Synced, error);
}

bool JobJournal::IsUnfiled(const fs::path& path, const FileIdentity& identity) const {
    for (const UnfiledJob& job : m_unfiled) {
        // Both must match: another file at the same path is not the one that ran.
        if (job.path == path && job.file == identity) {
            return true;
        }
    }
    return false;
}

bool JobJournal::ForgetUnfiled(const fs::path& path, std::string& error) {
    const size_t before = m_unfiled.size();
    std::erase_if(m_unfiled, [&](const UnfiledJob& job) { return job.path == path; });
    // Writes only when a record was removed; an unknown path is a success without a save.
    return m_unfiled.size() == before || Save(Durability::Unsynced, error);
}

// Drops the records whose file is gone, is no longer a regular file or differs in its identity,
// for example in size or modification time. Such a record could no longer match in IsUnfiled
// anyway.
bool JobJournal::ForgetChangedUnfiled(std::string& error) {
    const size_t before = m_unfiled.size();
    std::erase_if(m_unfiled, [](const UnfiledJob& job) {
        FileIdentity now;
        return !RegularFileIdentity(job.path, now) || now != job.file;
    });
    return m_unfiled.size() == before || Save(Durability::Unsynced, error);
}

}  // namespace tambo::driver
