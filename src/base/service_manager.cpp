#include "base/service_manager.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tambo::base {

bool NotifyServiceManager(std::string_view state, std::string& error) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || *name == '\0') {
        return true;
    }
    const std::string path = name;
    // A path, or "@" for the abstract namespace (a leading NUL byte there).
    if ((path[0] != '/' && path[0] != '@') || path.size() >= sizeof(sockaddr_un::sun_path)) {
        error = "NOTIFY_SOCKET is not a socket path: " + path;
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (path[0] == '@') {
        address.sun_path[0] = '\0';
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("NOTIFY_SOCKET: ") + std::strerror(errno);
        return false;
    }
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    const int sendError = errno;
    ::close(fd);
    if (sent != static_cast<ssize_t>(state.size())) {
        error = "NOTIFY_SOCKET " + path + ": " + std::strerror(sendError);
        return false;
    }
    return true;
}

bool StandardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) {
        return false;
    }
    struct stat info {};
    if (::fstat(STDERR_FILENO, &info) != 0) {
        return false;
    }
    // A child started from the service inherits the variable with other streams: check it is ours.
    return std::string(stream) == std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
                                      std::to_string(static_cast<unsigned long long>(info.st_ino));
}

std::string JournalLine(JournalPriority priority, std::string_view text) {
    // One digit, 3 to 6; built by hand (GCC 12 at -O3 warns falsely on "<" + to_string + ">").
    const std::string prefix{'<', static_cast<char>('0' + static_cast<int>(priority)), '>'};
    std::string line = prefix;
    // Every line of a message keeps the priority: the journal reads a prefix per line.
    for (size_t i = 0; i < text.size(); ++i) {
        line += text[i];
        if (text[i] == '\n' && i + 1 < text.size()) {
            line += prefix;
        }
    }
    return line;
}

}  // namespace tambo::base
