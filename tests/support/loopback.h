#pragma once

// Talking HTTP over loopback byte for byte, so that framings no client library sends can be tried.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tambo::testing {

// A loopback port nobody listens on right now.
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// A connected socket, or -1.
inline int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Everything the server sends until it closes the connection or the deadline passes.
inline std::string ReceiveUntilClosed(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

// Whether the server has said or closed anything on the connection yet.
inline bool ServerStillSilent(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

struct Reply {
    int status = -1;
    std::string head;  // status line and headers
    std::string body;

    static Reply Parse(const std::string& answer) {
        Reply reply;
        const std::size_t end = answer.find("\r\n\r\n");
        if (answer.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) {
            return reply;
        }
        reply.status = std::stoi(answer.substr(9, 3));
        reply.head = answer.substr(0, end + 2);
        reply.body = answer.substr(end + 4);
        return reply;
    }

    int HeaderCount(const std::string& name) const {
        const std::string lower = Lower(head);
        const std::string key = "\r\n" + Lower(name) + ":";
        int count = 0;
        for (std::size_t at = lower.find(key); at != std::string::npos; at = lower.find(key, at + 1)) {
            ++count;
        }
        return count;
    }

    // The header's value, or "<missing>".
    std::string Header(const std::string& name) const {
        const std::string key = "\r\n" + Lower(name) + ": ";
        const std::size_t at = Lower(head).find(key);
        if (at == std::string::npos) {
            return "<missing>";
        }
        const std::size_t from = at + key.size();
        return head.substr(from, head.find("\r\n", from) - from);
    }

  private:
    static std::string Lower(std::string text) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return text;
    }
};

// One request written as given; the answer is read until the server closes the connection.
inline Reply RawExchange(int port, std::string_view request) {
    const int fd = Connect(port);
    if (fd < 0) {
        return Reply{};
    }
    SendAll(fd, request);
    const std::string answer = ReceiveUntilClosed(fd);
    ::close(fd);
    return Reply::Parse(answer);
}

}  // namespace tambo::testing
