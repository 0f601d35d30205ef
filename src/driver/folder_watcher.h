#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace tambo::driver {

// What the watcher saw happen to a file of the folder.
enum class FileEvents {
    None,      // nothing since the watch began (or the kernel dropped events): judge by stability
    Writing,   // created or written and not yet closed by its writer
    Complete,  // closed after writing, or moved in whole
};

// Lets the scan thread's waits end as soon as a file lands complete in the scan folder (closed
// after writing, or moved in), or when Wake is called; remembers per file name what it saw.
// Without inotify it just waits and knows nothing.
class FolderWatcher {
  public:
    explicit FolderWatcher(const std::filesystem::path& folder);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Waits up to timeout; true when woken early by a complete file or by Wake.
    bool Wait(std::chrono::milliseconds timeout);
    // Takes in the events that arrived meanwhile, without waiting.
    void Drain();
    FileEvents EventsOf(const std::string& name) const;
    // From any thread.
    void Wake();
    bool Watching() const { return m_inotify >= 0; }

  private:
    // true when an event completed a file.
    bool ReadEvents();

    int m_inotify = -1;
    int m_wake = -1;
    std::map<std::string, FileEvents> m_files;
};

}  // namespace tambo::driver
