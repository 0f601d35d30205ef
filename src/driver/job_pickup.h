#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "driver/folder_watcher.h"
#include "driver/job_journal.h"

namespace tambo::driver {

// Picks the next job file of the scan folder: the first file of the first mask that has one,
// in name order, taking only whole regular files. A file counts as whole at once when the
// watcher saw it closed after writing or moved in; a file seen without such an event (a
// network share, a file there before the start) once its size and time stayed the same for
// the settle time. Links, folders, devices and fifos are never jobs, nor are jobs that could
// not be filed.
class JobPickup {
  public:
    JobPickup(std::filesystem::path folder, FolderWatcher* watcher, const base::Clock& clock,
              std::chrono::milliseconds settleTime);

    std::optional<std::filesystem::path> FindJob(const std::vector<std::string>& masks,
                                                 const JobJournal& journal);
    // A job the driver could not take: passed over until its file changes.
    void Skip(const std::string& name, const FileIdentity& file) { m_skipped[name] = file; }

  private:
    struct Seen {
        FileIdentity file;
        std::int64_t sinceMs = 0;
    };
    bool IsWhole(const std::string& name, const FileIdentity& file, std::map<std::string, Seen>& seen);

    std::filesystem::path m_folder;
    FolderWatcher* m_watcher;
    const base::Clock& m_clock;
    std::chrono::milliseconds m_settleTime;
    std::map<std::string, Seen> m_seen;
    std::map<std::string, FileIdentity> m_skipped;
};

}  // namespace tambo::driver
