#pragma once

#include <chrono>
#include <filesystem>

namespace tambo::driver {

// Lets the scan thread's waits end as soon as a file lands in the scan folder (created, written
// and closed, or moved in), or when Wake is called. Without inotify it just waits.
class FolderWatcher {
  public:
    explicit FolderWatcher(const std::filesystem::path& folder);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Waits up to timeout; true when woken early by a file or by Wake.
    bool Wait(std::chrono::milliseconds timeout);
    // From any thread.
    void Wake();

  private:
    int m_inotify = -1;
    int m_wake = -1;
};

}  // namespace tambo::driver
