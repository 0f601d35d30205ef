/*
 * Scans the folder afresh at each call and picks one job by mask order, then name order. Two
 * memories span the calls: since when a waiting file has stood unchanged, and which files were
 * passed over. Both are tied to the file's identity, so a changed file starts again. Watcher
 * events are drained before the search, because the test for a whole file asks for them by name.
 */
#include "driver/job_pickup.h"

#include <algorithm>
#include <system_error>

#include "base/helpers.h"

namespace tambo::driver {

namespace fs = std::filesystem;

JobPickup::JobPickup(fs::path folder, FolderWatcher* watcher, const base::Clock& clock,
                     std::chrono::milliseconds settleTime)
    : m_folder(std::move(folder)), m_watcher(watcher), m_clock(clock), m_settleTime(settleTime) {}

bool JobPickup::IsWhole(const std::string& name, const FileIdentity& file,
                        std::map<std::string, Seen>& seen) {
    const FileEvents events = m_watcher != nullptr ? m_watcher->EventsOf(name) : FileEvents::None;
    // An empty file may be a writer's first step (created, closed, opened again).
    if (events == FileEvents::Complete && file.size > 0) {
        return true;
    }
    const std::int64_t now = m_clock.SteadyMs();
    const auto before = m_seen.find(name);
    Seen current{file, now};
    // The waiting time carries over for an unchanged file that is not being written; otherwise it
    // restarts. With a settle time of 2000 ms, a file first seen at 1000 is whole at 3000, but a
    // new size noticed at 2500 moves that to 4500.
    if (before != m_seen.end() && before->second.file == file && events != FileEvents::Writing) {
        current.sinceMs = before->second.sinceMs;
    }
    seen[name] = current;
    return events != FileEvents::Writing && now - current.sinceMs >= m_settleTime.count();
}

std::optional<fs::path> JobPickup::FindJob(const std::vector<std::string>& masks, const JobJournal& journal) {
    if (m_watcher != nullptr) {
        m_watcher->Drain();
    }
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::map<std::string, Seen> seen;
    std::optional<fs::path> job;
    for (const auto& mask : masks) {
        for (const auto& name : names) {
            FileIdentity file;
            const fs::path path = m_folder / name;
            const auto skipped = m_skipped.find(name);
            // IsWhole stands last because it also records the file as waiting, which unfiled and
            // skipped files must not be.
            if (!base::MatchesMask(name, mask) || !RegularFileIdentity(path, file) ||
                journal.IsUnfiled(path, file) || (skipped != m_skipped.end() && skipped->second == file) ||
                !IsWhole(name, file, seen)) {
                continue;
            }
            job = path;
            break;
        }
        if (job) {
            break;
        }
    }
    // Files of later masks keep their waiting time as well.
    for (const auto& [name, entry] : m_seen) {
        // The binary search relies on the sort above; a file gone from the folder loses its
        // waiting time here.
        if (!seen.contains(name) && std::binary_search(names.begin(), names.end(), name)) {
            seen[name] = entry;
        }
    }
    m_seen = std::move(seen);
    std::erase_if(m_skipped, [&](const auto& entry) {
        FileIdentity now;
        return !RegularFileIdentity(m_folder / entry.first, now) || now != entry.second;
    });
    return job;
}

}  // namespace tambo::driver
