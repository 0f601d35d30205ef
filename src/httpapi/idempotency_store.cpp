/*
 * Keeps a table of request keys and their job ids in memory, backed by one text file. The file is
 * read on first use: Find, Record and Forget each go through Load before touching the table.
 * Record and Forget then rewrite the whole file through Save. None of these functions takes the
 * mutex itself, so the caller's lock is what protects both the table and the file.
 */
#include "httpapi/idempotency_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "httpapi/job_files.h"

namespace tambo::httpapi {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxKeyLength = 128;

// created TAB job id TAB key; false for a line that is not one.
bool ParseEntry(std::string_view line, std::string& key, std::string& jobId, std::int64_t& created) {
    // A line without a first tab makes second npos as well, so one test covers zero tabs and one
    // tab.
    const std::size_t first = line.find('\t');
    const std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    const std::string_view stamp = line.substr(0, first);
    created = 0;
    // At most 18 digits keep the sum below in the range of a signed 64-bit integer, so it needs no
    // overflow check. Signs and blanks are refused too.
    if (stamp.empty() || stamp.size() > 18 ||
        !std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    for (const char c : stamp) {
        created = created * 10 + (c - '0');
    }
    jobId = line.substr(first + 1, second - first - 1);
    // The key is the rest of the line. A further tab in it fails the key check, since a tab is
    // below 20h.
    key = line.substr(second + 1);
    return !jobId.empty() && IsValidIdempotencyKey(key);
}

}  // namespace

bool IsValidIdempotencyKey(std::string_view key) {
    // Tabs and line breaks are outside this range, so a valid key cannot break the line format of
    // the file. Bytes above 7Eh fail whether char is signed or not.
    return !key.empty() && key.size() <= kMaxKeyLength &&
           std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// An absent member is a success with present false and an empty key. A present but unusable one
// returns false, so the caller must test the result before present.
bool ReadIdempotencyKey(const Json& root, std::string& key, bool& present, std::string& error) {
    key.clear();
    const Json* value = JsonGetField(root, "idempotency_key");
    present = value != nullptr;
    if (!present) {
        return true;
    }
    if (value->is_string() && IsValidIdempotencyKey(value->get_ref<const std::string&>())) {
        key = value->get_ref<const std::string&>();
        return true;
    }
    error = "idempotency_key must be a string of 1 to 128 printable ASCII characters";
    return false;
}

IdempotencyStore::IdempotencyStore(fs::path file, std::string header)
    : m_file(std::move(file)), m_header(std::move(header)) {}

bool IdempotencyStore::Load(std::string& error) {
    if (m_loaded) {
        return true;
    }
    struct stat info {};
    // Only a missing file counts as an empty store. Other lstat errors go on to ReadPlainFile,
    // which reports them, and m_loaded stays false so that the next call tries again.
    if (::lstat(m_file.c_str(), &info) != 0 && errno == ENOENT) {
        m_loaded = true;
        return true;
    }
    std::string bytes;
    std::string failure;
    if (!ReadPlainFile(m_file, bytes, failure)) {
        // Without the keys a repeated request could print twice: refuse rather than guess.
        error = "Could not read idempotency keys: " + failure;
        return false;
    }
    for (const std::string& raw : base::SplitLines(bytes)) {
        std::string key;
        Entry entry;
        if (!raw.empty() && raw.front() != '#' && ParseEntry(raw, key, entry.jobId, entry.created)) {
            // Lines that do not parse are skipped; of two lines with the same key the later one
            // wins.
            m_entries[key] = std::move(entry);
        }
    }
    m_loaded = true;
    return true;
}

// True with an empty jobId means the key is unknown; false means the store could not be loaded.
// Age is not looked at here, as old entries leave only in Prune.
bool IdempotencyStore::Find(const std::string& key, std::string& jobId, std::string& error) {
    jobId.clear();
    if (!Load(error)) {
        return false;
    }
    const auto found = m_entries.find(key);
    if (found != m_entries.end()) {
        jobId = found->second.jobId;
    }
    return true;
}

void IdempotencyStore::Prune(std::int64_t now) {
    // With now at 1000000 the limit is 395200: an entry created at 395199 goes, one at 395200
    // stays.
    std::erase_if(m_entries, [now](const auto& item) { return item.second.created < now - kKeepSeconds; });
    if (m_entries.size() <= kMaxKeys) {
        return;
    }
    std::vector<std::pair<std::int64_t, std::string>> byAge;
    byAge.reserve(m_entries.size());
    for (const auto& [key, entry] : m_entries) {
        byAge.emplace_back(entry.created, key);
    }
    std::sort(byAge.begin(), byAge.end());
    // The early return above keeps this subtraction from wrapping. With 10003 entries the three
    // oldest go, and equal times are decided by key order.
    for (std::size_t i = 0; i < byAge.size() - kMaxKeys; ++i) {
        m_entries.erase(byAge[i].second);
    }
}

bool IdempotencyStore::Save(std::string& error) {
    // Pointers into the map avoid copying the entries; they hold because nothing changes the map
    // before the text is built.
    std::vector<std::pair<const std::string*, const Entry*>> ordered;
    ordered.reserve(m_entries.size());
    for (const auto& [key, entry] : m_entries) {
        ordered.emplace_back(&key, &entry);
    }
    // Oldest first, so the file reads as a history.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return std::tie(a.second->created, *a.first) < std::tie(b.second->created, *b.first);
    });
    std::string text = m_header + "\r\n";
    for (const auto& [key, entry] : ordered) {
        text += std::to_string(entry->created) + "\t" + entry->jobId + "\t" + *key + "\r\n";
    }
    std::string failure;
    if (!base::WriteFileAtomic(m_file, text, failure)) {
        error = "Could not save idempotency keys: " + failure;
        return false;
    }
    return true;
}

bool IdempotencyStore::Record(const std::string& key, const std::string& jobId, std::int64_t now,
                              std::string& error) {
    if (!Load(error)) {
        return false;
    }
    const auto previous = m_entries.find(key);
    // A copy, not a reference, because the assignment below overwrites the entry that a failed
    // save has to bring back.
    const std::optional<Entry> before =
        previous == m_entries.end() ? std::nullopt : std::optional<Entry>(previous->second);
    m_entries[key] = Entry{jobId, now};
    Prune(now);
    if (Save(error)) {
        return true;
    }
    // What is in memory must stay what is on disk.
    if (before) {
        m_entries[key] = *before;
    } else {
        m_entries.erase(key);
    }
    return false;
}

bool IdempotencyStore::Forget(const std::string& key, std::string& error) {
    if (!Load(error)) {
        return false;
    }
    // An unknown key is a success and leaves the file unwritten.
    return m_entries.erase(key) == 0 || Save(error);
}

}  // namespace tambo::httpapi
