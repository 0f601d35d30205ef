/*
 * Feeds inotify events for one folder into a map from file name to last seen state, and lets a
 * thread sleep until a file is complete, Wake is called or the time runs out. ReadEvents empties
 * the inotify queue and is the one place that changes the map; Wait and Drain call it, and
 * EventsOf looks the result up. Wake touches just the eventfd, which is why another thread may
 * call it. The map has no lock, so Wait, Drain and EventsOf have to stay on one thread.
 */
#include "driver/folder_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tambo::driver {

namespace {

constexpr std::uint32_t kWatched =
    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

}  // namespace

FolderWatcher::FolderWatcher(const std::filesystem::path& folder) {
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // If the watch cannot be added, the descriptor is given up, so Watching() turns false and Wait
    // polls the eventfd alone.
    if (m_inotify >= 0 && ::inotify_add_watch(m_inotify, folder.c_str(), kWatched) < 0) {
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

bool FolderWatcher::ReadEvents() {
    bool completed = false;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        // The descriptor is non-blocking: once the queue is empty, read fails and the loop ends.
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0) {
            return completed;
        }
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            // The kernel pads the name with NULs up to event.len, so the string stops at the first
            // NUL while the step to the next event uses the full len.
            const std::string name = event.len > 0 ? std::string(buffer + at + sizeof event) : std::string();
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                m_files.clear();  // events were lost: every file is judged by stability again
                continue;
            }
            if (name.empty()) {
                continue;
            }
            if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
                m_files.erase(name);
            } else if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
                m_files[name] = FileEvents::Complete;
                completed = true;
            } else if (event.mask & (IN_CREATE | IN_MODIFY)) {
                // A file that was Complete goes back to Writing when it is modified again.
                m_files[name] = FileEvents::Writing;
            }
        }
    }
}

void FolderWatcher::Drain() {
    if (m_inotify >= 0) {
        ReadEvents();
    }
}

FileEvents FolderWatcher::EventsOf(const std::string& name) const {
    const auto it = m_files.find(name);
    return it == m_files.end() ? FileEvents::None : it->second;
}

bool FolderWatcher::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The time left is worked out anew each round, so events of files still being written
        // cannot stretch the wait beyond the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_inotify, POLLIN, 0}};
        const int n = ::poll(fds, m_inotify >= 0 ? 2 : 1, static_cast<int>(std::max<long>(0, left.count())));
        if (n <= 0) {
            return false;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            // Reading resets the eventfd counter, so several Wake calls before this point end one
            // wait, not several.
            while (::read(m_wake, &count, sizeof count) > 0) {
            }
            Drain();
            return true;
        }
        // A file being written wakes nobody; only one that is complete does.
        if (ReadEvents()) {
            return true;
        }
    }
}

void FolderWatcher::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_wake, &one, sizeof one);
}

}  // namespace tambo::driver
