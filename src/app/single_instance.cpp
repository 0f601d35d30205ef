/*
 * Keeps one running copy per folder with an flock on a lock file, and lets later starts reach that
 * copy through a Unix socket beside it. The copy that got the lock calls Listen, whose thread
 * takes one connection with one request at a time; a start that was refused calls Send. Release
 * wakes that thread through an eventfd and joins it. Acquire has to come before Listen, because
 * Listen deletes whatever socket file it finds.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tambo::app {
namespace {

bool Address(const std::filesystem::path& path, sockaddr_un& address, std::string& error) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The comparison keeps a byte for the closing zero: on Linux sun_path has 108 bytes, so a path
    // of 107 passes and one of 108 is refused.
    if (text.size() >= sizeof(address.sun_path)) {
        error = "socket path too long: " + text;
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path appFolder)
    : m_lockPath(appFolder / "tambo_daisy.lock"), m_socketPath(appFolder / "tambo_daisy.sock") {}

SingleInstance::~SingleInstance() {
    Release();
}

// The thread ends before the descriptors it polls are closed. The lock goes last: were it freed
// before the unlink, a new copy could bind its socket and have it deleted here. Each descriptor is
// reset to -1, so a second call does nothing.
void SingleInstance::Release() {
    if (m_stopFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(m_stopFd, &one, sizeof one);
    }
    if (m_listener.joinable()) {
        m_listener.join();
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_socketPath.c_str());
        m_listenFd = -1;
    }
    if (m_stopFd >= 0) {
        ::close(m_stopFd);
        m_stopFd = -1;
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);  // releases the lock
        m_lockFd = -1;
    }
}

bool SingleInstance::Acquire() {
    m_lockFd = ::open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_lockFd < 0) {
        return true;  // no lock file possible (read-only folder): do not refuse to run
    }
    // LOCK_NB makes a second copy fail at once instead of waiting. The lock belongs to the open
    // file, not to the file's existence, so a lock file left by a dead process blocks nobody.
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
        return false;
    }
    return true;
}

bool SingleInstance::Listen(std::function<void(const std::string&)> handler, std::string& error) {
    sockaddr_un address;
    if (!Address(m_socketPath, address, error)) {
        return false;
    }
    ::unlink(m_socketPath.c_str());  // left by a copy that died; we hold the lock now
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 4) != 0) {
        error = std::string("local socket: ") + std::strerror(errno);
        return false;
    }
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    m_listener = std::thread([this, handler = std::move(handler)] {
        for (;;) {
            // Built anew each round, so that after an interrupted poll both revents are 0 and the
            // loop simply waits again.
            pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
            if ((fds[0].revents & POLLIN) == 0) {
                continue;
            }
            const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            pollfd in{client, POLLIN, 0};
            char buffer[64] = {};
            // Waits at most one second, since a client that connects and stays silent would
            // otherwise hold up the others and the join in Release.
            if (::poll(&in, 1, 1000) == 1) {
                const auto n = ::read(client, buffer, sizeof buffer - 1);
                if (n > 0) {
                    std::string request(buffer, static_cast<size_t>(n));
                    while (!request.empty() && (request.back() == '\n' || request.back() == '\r')) {
                        request.pop_back();
                    }
                    handler(request);
                }
            }
            ::close(client);
        }
    });
    return true;
}

bool SingleInstance::Send(const std::string& request, std::string& error) const {
    sockaddr_un address;
    if (!Address(m_socketPath, address, error)) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = std::string("cannot reach the running copy: ") + std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    const std::string line = request + "\n";
    // True means the whole line was written to the socket, not that the request was carried out;
    // no answer is read.
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok;
}

}  // namespace tambo::app
