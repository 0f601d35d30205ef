#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "httpapi/json_text.h"

namespace tambo::httpapi {

// A caller's key may be 1 to 128 printable ASCII characters (20h to 7Eh).
bool IsValidIdempotencyKey(std::string_view key);
// The optional "idempotency_key" member; when present it must be usable as written.
bool ReadIdempotencyKey(const Json& root, std::string& key, bool& present, std::string& error);

// The print requests queued under a caller's idempotency key, so that a request sent again (after
// a lost answer, or after a restart of the program) finds its first job instead of printing
// twice. Kept in one small file, rewritten whole through a synced temporary file and a rename:
//   a comment line, then one line per key: created (Unix seconds) TAB job id TAB key, CR LF.
class IdempotencyStore {
  public:
    static constexpr std::int64_t kKeepSeconds = 7 * 24 * 3600;
    static constexpr std::size_t kMaxKeys = 10000;

    // header: the comment line the file starts with.
    explicit IdempotencyStore(std::filesystem::path file, std::string header = kJobsHeader);

    static constexpr const char* kJobsHeader =
        "# Tambo HTTP idempotency keys: created (Unix seconds) TAB job id TAB key";

    // Held by the caller from Find to Record, so two requests with one key queue one job.
    std::mutex& Mutex() { return m_mutex; }

    // false with an error when the file exists but cannot be read.
    bool Find(const std::string& key, std::string& jobId, std::string& error);
    // Adds or replaces the key, drops keys older than kKeepSeconds and the oldest beyond
    // kMaxKeys, and saves.
    bool Record(const std::string& key, const std::string& jobId, std::int64_t now, std::string& error);
    bool Forget(const std::string& key, std::string& error);

    const std::filesystem::path& File() const { return m_file; }

  private:
    struct Entry {
        std::string jobId;
        std::int64_t created = 0;
    };

    bool Load(std::string& error);
    void Prune(std::int64_t now);
    bool Save(std::string& error);

    std::filesystem::path m_file;
    std::string m_header;
    std::mutex m_mutex;
    bool m_loaded = false;
    std::unordered_map<std::string, Entry> m_entries;
};

}  // namespace tambo::httpapi
