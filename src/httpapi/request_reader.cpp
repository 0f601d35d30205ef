/*
 * Accepts connections, reads each HTTP request whole and only then hands it to a worker thread.
 * One reader thread polls the listening socket, a wake descriptor and the open connections, and
 * collects head and body within size and time limits. A whole request goes through a locked queue
 * to a worker, which runs the handler, sends the answer and closes the socket. A request that
 * breaks a limit is answered by the reader itself, which then drops what the client still sends.
 * Start opens the sockets before the threads run; Stop joins the threads before it closes them.
 */
#include "httpapi/request_reader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tambo::httpapi {

namespace {

using Clock = std::chrono::steady_clock;

// A refused client that keeps sending is cut off after this much.
constexpr std::uint64_t kMaxDrained = 16u << 20;
// When accepting fails for lack of descriptors, the listening socket rests this long.
constexpr std::chrono::milliseconds kAcceptPause{100};
constexpr std::size_t kReadChunk = 65536;

// For a family other than IPv4 and IPv6, ip becomes empty and port keeps its value.
void AddressOf(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// Sends everything before the deadline; false when the client does not take it.
bool SendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return false;
        }
        // The deadline counts only while the socket takes no more bytes. The cast drops part of a
        // millisecond, so the wait adds one: 4.7 ms left becomes 4 and poll waits up to 5. Below 1
        // ms the client is given up.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLOUT, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) {
            return false;
        }
    }
    return true;
}

// One client from accept until its socket is closed or handed over. It reads the head, then the
// body, and is either dispatched or refused; a refused one first sends its answer and then drains.
// An fd of -1 means that the entry is finished, and the reader loop removes it at the end of the
// pass.
struct Connection {
    int fd = -1;
    // While reading, the time by which the request must be whole; after a refusal, the time at
    // which the socket is closed.
    Clock::time_point deadline;
    Clock::time_point accepted;
    std::string remoteIp;
    int remotePort = 0;
    std::string localIp;
    int localPort = 0;
    std::string received;  // the head's bytes until it is whole
    bool headDone = false;
    RequestHead head;
    ChunkedBodyDecoder chunks;
    std::string body;
    // A refused request: the answer still to send, then the client's bytes are dropped.
    bool refused = false;
    std::string answer;
    std::uint64_t drained = 0;
};

}  // namespace

struct RequestReader::Impl {
    Impl(ReaderLimits l, Handler h, RefusalWriter r)
        : limits(l), handler(std::move(h)), refusalWriter(std::move(r)) {}

    void ReaderLoop();
    void WorkerLoop();
    void AcceptAll(Clock::time_point now);
    bool Full() const;
    bool CanAccept() const;
    void EvictOldest();
    void ReadFrom(Connection& c);
    template <typename Consumer>
    void ReadAvailable(Connection& c, Consumer take);
    bool Take(Connection& c, std::string_view data);
    bool TakeBody(Connection& c, std::string_view data);
    void Refuse(Connection& c, const Refusal& refusal);
    void Dispatch(Connection& c);
    void Flush(Connection& c);
    void Drain(Connection& c);
    void Expire(Clock::time_point now);
    void LimitLingering();
    void Close(Connection& c);
    std::size_t Reading() const;
    int PollTimeout(Clock::time_point now) const;
    void Wake();

    const ReaderLimits limits;
    const Handler handler;
    const RefusalWriter refusalWriter;
    int listenFd = -1;
    int wakeFd = -1;
    std::thread reader;
    std::vector<std::thread> workers;
    std::atomic<bool> stopping{false};
    // Includes requests still waiting in the queue. The reader adds and the workers subtract,
    // hence the atomic.
    std::atomic<std::size_t> inFlight{0};  // dispatched and not yet answered
    // Guards queue. Stop also sets stopping under it, so that no worker can miss the change
    // between testing its condition and going to sleep.
    std::mutex lock;
    std::condition_variable queued;
    std::deque<ReadRequest> queue;
    // Only the reader thread touches these.
    std::vector<std::unique_ptr<Connection>> connections;
    // Starts at the clock's epoch, which lies in the past, so accepting is allowed from the
    // beginning.
    Clock::time_point acceptPausedUntil;
};

// Refused connections do not count, so a lingering client takes no place from a new one.
std::size_t RequestReader::Impl::Reading() const {
    return static_cast<std::size_t>(std::count_if(connections.begin(), connections.end(),
                                                  [](const auto& c) { return c->fd >= 0 && !c->refused; }));
}

void RequestReader::Impl::Wake() {
    // The eventfd adds up its writes, so several wake-ups before the next poll are cleared by a
    // single read.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

void RequestReader::Impl::Close(Connection& c) {
    if (c.fd >= 0) {
        ::close(c.fd);
        c.fd = -1;
    }
}

// Reads what the socket holds now, handing each piece on while take says to go on; a client
// that closed or failed is closed here.
template <typename Consumer>
void RequestReader::Impl::ReadAvailable(Connection& c, Consumer take) {
    char buffer[kReadChunk];
    for (;;) {
        // The loop ends at EAGAIN, which relies on the sockets being accepted as non-blocking; a
        // blocking one would hold up every other client.
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (n <= 0) {
            Close(c);
            return;
        }
        // After false the connection may be refused, closed or owned by a worker, so its
        // descriptor must not be read again here.
        if (!take(c, std::string_view(buffer, static_cast<std::size_t>(n)))) {
            return;
        }
    }
}

bool RequestReader::Impl::Full() const {
    return Reading() + inFlight >= limits.maxOpen;
}

// A new connection pushes out the oldest one still being read; with every place taken by
// requests in the workers no connection is accepted until one of them is answered.
bool RequestReader::Impl::CanAccept() const {
    // With maxOpen 4, three requests in flight and one being read, a new client is accepted and
    // the one being read gives way. With four in flight nothing can give way, so new clients wait
    // in the listen backlog.
    return !Full() || Reading() > 0;
}

void RequestReader::Impl::EvictOldest() {
    Connection* oldest = nullptr;
    for (const auto& c : connections) {
        if (c->fd >= 0 && !c->refused && (oldest == nullptr || c->accepted < oldest->accepted)) {
            oldest = c.get();
        }
    }
    if (oldest != nullptr) {
        // The evicted client gets the timeout answer even though its own deadline has not passed.
        Refuse(*oldest, RequestTimedOut());
    }
}

void RequestReader::Impl::AcceptAll(Clock::time_point now) {
    while (CanAccept()) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd =
            ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The waiting connection keeps the listening socket readable, so without the pause
                // poll would return at once and the loop would spin until a descriptor is free.
                acceptPausedUntil = now + kAcceptPause;
            }
            return;
        }
        // Eviction waits until accept has succeeded, so no client is pushed out for a connection
        // that never came.
        if (Full()) {
            EvictOldest();
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->accepted = now;
        c->deadline = now + limits.requestDeadline;
        AddressOf(peer, c->remoteIp, c->remotePort);
        sockaddr_storage local{};
        length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            AddressOf(local, c->localIp, c->localPort);
        }
        connections.push_back(std::move(c));
    }
}

// Moves a connection from reading to refused. The socket is not closed at once, because closing
// with unread input makes TCP reset the connection, and the client could lose the answer. Flush
// may still close it when sending fails, so callers must stop reading from it.
void RequestReader::Impl::Refuse(Connection& c, const Refusal& refusal) {
    c.refused = true;
    // The writer gets the head only if some of it was parsed, and otherwise null.
    c.answer = refusalWriter(refusal, c.headDone || c.head.parsedTo > 0 ? &c.head : nullptr);
    c.deadline = Clock::now() + limits.refusalLinger;
    // Assigning a new string gives the memory back, where clear() would usually keep it for as
    // long as the client lingers.
    c.received = std::string();
    c.body = std::string();
    Flush(c);
}

// Sends what the socket takes now; once all is sent the client is told that no more comes.
void RequestReader::Impl::Flush(Connection& c) {
    // Runs first from Refuse and again whenever poll reports room; what was not sent stays in
    // answer.
    while (!c.answer.empty()) {
        const ssize_t n = ::send(c.fd, c.answer.data(), c.answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.answer.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            Close(c);
            return;
        }
    }
    ::shutdown(c.fd, SHUT_WR);
}

void RequestReader::Impl::Drain(Connection& c) {
    ReadAvailable(c, [this](Connection& conn, std::string_view data) {
        // Draining ends when the client closes, when more than 16 MiB have come in or when the
        // linger deadline passes.
        conn.drained += data.size();
        if (conn.drained > kMaxDrained) {
            Close(conn);
            return false;
        }
        return true;
    });
}

void RequestReader::Impl::Dispatch(Connection& c) {
    ReadRequest request;
    // A chunked body is already decoded here, so the head is rebuilt with the number of bytes
    // collected.
    request.bytes = RebuildRequestHead(c.head, c.body.size()) + c.body;
    request.remoteIp = c.remoteIp;
    request.remotePort = c.remotePort;
    request.localIp = c.localIp;
    request.localPort = c.localPort;
    request.fd = c.fd;
    c.fd = -1;  // the worker owns the socket now
    // Must come before the push: a fast worker could otherwise subtract first and wrap the
    // unsigned counter below zero.
    ++inFlight;
    {
        std::lock_guard guard(lock);
        queue.push_back(std::move(request));
    }
    queued.notify_one();
}

bool RequestReader::Impl::TakeBody(Connection& c, std::string_view data) {
    if (c.head.chunked) {
        const auto result = c.chunks.Feed(data, c.body);
        // The size is tested before the decoder's result, so a body that ends in this very piece
        // is still refused when it is over the limit.
        if (c.body.size() > limits.maxBody) {
            Refuse(c, RequestTooLarge());
        } else if (result == ChunkedBodyDecoder::Result::kMalformed) {
            Refuse(c, Refusal{400, "BAD_REQUEST", "Malformed chunked request body"});
        } else if (result == ChunkedBodyDecoder::Result::kDone) {
            Dispatch(c);
        }
        return result == ChunkedBodyDecoder::Result::kMore && !c.refused;
    }
    // Without a length a request has no body (a POST included): it is whole with its head.
    const std::uint64_t wanted = c.head.contentLength.value_or(0);
    // Bytes past the stated length are dropped: with a length of 10 and 7 bytes held, a piece of 5
    // gives 3 and the request is dispatched.
    const auto missing = static_cast<std::size_t>(wanted - c.body.size());
    c.body.append(data.substr(0, std::min(missing, data.size())));
    if (c.body.size() < wanted) {
        return true;
    }
    Dispatch(c);
    return false;
}

// false once the connection has left the reading state.
bool RequestReader::Impl::Take(Connection& c, std::string_view data) {
    if (c.headDone) {
        return TakeBody(c, data);
    }
    c.received.append(data);
    Refusal refusal;
    const HeadState state = ParseRequestHead(c.received, c.head, refusal);
    if (state == HeadState::kRefused) {
        Refuse(c, refusal);
        return false;
    }
    if (state == HeadState::kIncomplete) {
        return true;
    }
    c.headDone = true;
    // Comes before the 100 Continue, so a client that announces too large a body is refused
    // without being asked to send it.
    if (c.head.contentLength.value_or(0) > limits.maxBody) {
        Refuse(c, RequestTooLarge());
        return false;
    }
    if (c.head.expectContinue && (c.head.chunked || c.head.contentLength.value_or(0) > 0)) {
        // The library will not see the Expect header, so the client is told to go on here.
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        [[maybe_unused]] const ssize_t n =
            ::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // Body bytes that arrived with the head are copied before the buffer is released. TakeBody is
    // called even when there are none, because a request without a body must be dispatched now; no
    // further bytes may come.
    const std::string rest = c.received.substr(c.head.size);
    c.received = std::string();
    return TakeBody(c, rest);
}

void RequestReader::Impl::ReadFrom(Connection& c) {
    ReadAvailable(c, [this](Connection& conn, std::string_view data) { return Take(conn, data); });
}

void RequestReader::Impl::Expire(Clock::time_point now) {
    for (const auto& c : connections) {
        if (c->fd < 0 || now < c->deadline) {
            continue;
        }
        if (c->refused) {
            Close(*c);
        } else {
            // Refusing sets a new deadline, so a slow client is passed here twice: first it gets
            // the timeout answer, and after the linger time it is closed.
            Refuse(*c, RequestTimedOut());
        }
    }
}

// Refused clients still sending are dropped, oldest first, when too many linger.
void RequestReader::Impl::LimitLingering() {
    std::vector<Connection*> lingering;
    for (const auto& c : connections) {
        if (c->fd >= 0 && c->refused) {
            lingering.push_back(c.get());
        }
    }
    if (lingering.size() <= limits.maxOpen) {
        return;
    }
    // The linger time is the same for all, so the earliest deadline belongs to the client refused
    // first. With maxOpen 4 and six lingering, the first two are closed.
    std::sort(lingering.begin(), lingering.end(),
              [](const Connection* a, const Connection* b) { return a->deadline < b->deadline; });
    for (std::size_t i = 0; i < lingering.size() - limits.maxOpen; ++i) {
        Close(*lingering[i]);
    }
}

int RequestReader::Impl::PollTimeout(Clock::time_point now) const {
    Clock::time_point next = Clock::time_point::max();
    for (const auto& c : connections) {
        if (c->fd >= 0) {
            next = std::min(next, c->deadline);
        }
    }
    if (acceptPausedUntil > now) {
        next = std::min(next, acceptPausedUntil);
    }
    if (next == Clock::time_point::max()) {
        // With no connection and no accept pause there is nothing to time, so poll sleeps until a
        // socket or Wake stirs it.
        return -1;
    }
    // Rounded up, since 0.4 ms cut to 0 would make poll return again and again before the
    // deadline. A deadline already past gives 0, and a wait is at most one minute.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(wait, 0, 60000));
}

void RequestReader::Impl::ReaderLoop() {
    std::vector<pollfd> fds;
    std::vector<Connection*> polled;
    while (!stopping) {
        const Clock::time_point now = Clock::now();
        // Slot 0 is the wake descriptor, slot 1 the listening socket if accepting, and the
        // connections follow in the order of polled.
        fds.assign({pollfd{wakeFd, POLLIN, 0}});
        polled.clear();
        const bool accepting = acceptPausedUntil <= now && CanAccept();
        if (accepting) {
            fds.push_back(pollfd{listenFd, POLLIN, 0});
        }
        for (const auto& c : connections) {
            const short events = c->refused && !c->answer.empty() ? POLLOUT : POLLIN;
            fds.push_back(pollfd{c->fd, events, 0});
            polled.push_back(c.get());
        }
        if (::poll(fds.data(), fds.size(), PollTimeout(now)) < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
        }
        const std::size_t first = accepting ? 2 : 1;
        for (std::size_t i = 0; i < polled.size(); ++i) {
            Connection& c = *polled[i];
            if (fds[first + i].revents == 0 || c.fd < 0) {
                continue;
            }
            if (!c.refused) {
                ReadFrom(c);
            } else if (!c.answer.empty()) {
                Flush(c);
            } else {
                Drain(c);
            }
        }
        // New clients are accepted after the polled ones are served, so an eviction cannot hit a
        // connection whose waiting bytes would have completed its request.
        if (accepting && fds[1].revents != 0) {
            AcceptAll(Clock::now());
        }
        Expire(Clock::now());
        LimitLingering();
        // Finished entries are removed only here, because polled holds plain pointers to them
        // during the pass.
        std::erase_if(connections, [](const auto& c) { return c->fd < 0; });
    }
    for (const auto& c : connections) {
        Close(*c);
    }
    connections.clear();
}

void RequestReader::Impl::WorkerLoop() {
    for (;;) {
        ReadRequest request;
        {
            std::unique_lock guard(lock);
            queued.wait(guard, [this] { return stopping || !queue.empty(); });
            // Stopping goes before the queue: requests not yet taken are left for Stop to close,
            // while one already in the handler is finished and answered.
            if (stopping) {
                return;
            }
            request = std::move(queue.front());
            queue.pop_front();
        }
        std::string answer;
        try {
            answer = handler(request);
        } catch (...) {
            answer.clear();  // the handler answers every error itself; nothing sensible is left to say
        }
        SendAll(request.fd, answer, Clock::now() + limits.writeTimeout);
        ::close(request.fd);
        // The count drops before the wake-up, so the reader sees the free place when it decides
        // again whether to accept.
        --inFlight;
        Wake();  // a place is free again for a waiting connection
    }
}

RequestReader::RequestReader(ReaderLimits limits, Handler handler, RefusalWriter refusalWriter)
    : m_impl(std::make_unique<Impl>(limits, std::move(handler), std::move(refusalWriter))) {}

RequestReader::~RequestReader() {
    Stop();
}

// Listens on the first resolved address that can be bound, then starts the threads. False means
// that nothing was started and error holds the reason.
bool RequestReader::Start(const std::string& host, int port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        error = "Could not resolve " + host + ": " + ::gai_strerror(resolved);
        return false;
    }
    int fd = -1;
    int lastErrno = 0;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        const int yes = 1;
        // Only SO_REUSEADDR: SO_REUSEPORT would let a second server share the port.
        if (fd >= 0 && (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
                        ::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0)) {
            // Saved before close, which may overwrite errno.
            lastErrno = errno;
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        error = "Could not bind socket on " + host + ":" + service + " (" + std::strerror(lastErrno) + ")";
        return false;
    }
    m_impl->listenFd = fd;
    m_impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Reset so that the reader can be started again after Stop. This and both descriptors are set
    // before the threads start, since the threads use them without a lock.
    m_impl->stopping = false;
    m_impl->reader = std::thread([this] { m_impl->ReaderLoop(); });
    // A worker limit of 0 still gives one worker, as otherwise queued requests would never be
    // answered.
    for (std::size_t i = 0; i < std::max<std::size_t>(1, m_impl->limits.workers); ++i) {
        m_impl->workers.emplace_back([this] { m_impl->WorkerLoop(); });
    }
    return true;
}

void RequestReader::Stop() {
    Impl& impl = *m_impl;
    // Not started or already stopped, so the destructor may call Stop after an explicit one.
    if (impl.listenFd < 0) {
        return;
    }
    {
        std::lock_guard guard(impl.lock);
        impl.stopping = true;
    }
    impl.queued.notify_all();
    impl.Wake();
    impl.reader.join();
    for (auto& worker : impl.workers) {
        worker.join();
    }
    impl.workers.clear();
    // The threads are joined, so the queue needs no lock. These clients are closed without an
    // answer, and as no worker counted them down, inFlight is set back by hand.
    for (const ReadRequest& request : impl.queue) {
        ::close(request.fd);
    }
    impl.queue.clear();
    impl.inFlight = 0;
    ::close(impl.listenFd);
    ::close(impl.wakeFd);
    // The wake descriptor had to stay open until the joins, because workers call Wake after their
    // last request. The -1 marks the reader as stopped.
    impl.listenFd = -1;
    impl.wakeFd = -1;
}

}  // namespace tambo::httpapi
