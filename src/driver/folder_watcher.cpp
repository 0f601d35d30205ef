#include "driver/folder_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>

namespace tambo::driver {

FolderWatcher::FolderWatcher(const std::filesystem::path& folder) {
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_inotify >= 0 && ::inotify_add_watch(m_inotify, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        ::close(m_inotify);
        m_inotify = -1;
    }
}

FolderWatcher::~FolderWatcher() {
    if (m_inotify >= 0) {
        ::close(m_inotify);
    }
    if (m_wake >= 0) {
        ::close(m_wake);
    }
}

bool FolderWatcher::Wait(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_inotify, POLLIN, 0}};
    const int n = ::poll(fds, m_inotify >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    if (n <= 0) {
        return false;
    }
    // Drain both so the next wait starts clean.
    char buffer[4096];
    if (m_inotify >= 0) {
        while (::read(m_inotify, buffer, sizeof buffer) > 0) {
        }
    }
    std::uint64_t count = 0;
    while (::read(m_wake, &count, sizeof count) > 0) {
    }
    return true;
}

void FolderWatcher::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_wake, &one, sizeof one);
}

}  // namespace tambo::driver
