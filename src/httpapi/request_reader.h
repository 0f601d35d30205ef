#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "httpapi/http_head.h"

namespace tambo::httpapi {

struct ReaderLimits {
    // From the connection's accept to the last byte of its request (head and body): a sender
    // slower than this is answered 408 and cut off.
    std::chrono::milliseconds requestDeadline{5000};
    // How long a refused request's client may go on sending after our answer; its bytes are
    // read and dropped so that it sees the answer rather than a reset connection.
    std::chrono::milliseconds refusalLinger{2000};
    std::chrono::milliseconds writeTimeout{5000};
    // Connections being read plus requests waiting for or in a worker. With all of them taken a
    // new connection pushes out the oldest one still being read.
    std::size_t maxOpen = 128;
    std::size_t workers = 10;
    std::size_t maxBody = 1048576;
};

// A request read whole: what the HTTP library is handed, and the connection it came on.
struct ReadRequest {
    std::string bytes;  // head rebuilt with the body's length, then the body
    std::string remoteIp;
    int remotePort = 0;
    std::string localIp;
    int localPort = 0;
    int fd = -1;
};

// Accepts connections and reads every request whole on one thread that waits on all sockets at
// once, so a slow sender holds no worker; only complete requests go to the workers. Requests
// that are malformed, too large or too slow are answered here without reaching them.
class RequestReader {
  public:
    // Runs on a worker; returns the whole answer to send.
    using Handler = std::function<std::string(const ReadRequest& request)>;
    // The whole answer for a refused request; head is nullptr while its headers are unknown.
    using RefusalWriter = std::function<std::string(const Refusal& refusal, const RequestHead* head)>;

    RequestReader(ReaderLimits limits, Handler handler, RefusalWriter refusalWriter);
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    bool Start(const std::string& host, int port, std::string& error);
    // Closes the listening socket and every connection; waits for the workers' current requests.
    void Stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tambo::httpapi
