#include "httpapi/http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "httpapi/json_text.h"
#include "httpapi/print_jobs.h"

namespace tambo::httpapi {

namespace {

constexpr int kDefaultPort = 8080;
constexpr std::size_t kMaxConnections = 10;
constexpr std::chrono::seconds kSocketTimeout{5};
// How much of an oversized body is still read and dropped, so the client sees our answer
// rather than a reset connection; past it the connection is cut.
constexpr std::size_t kMaxDrainedBody = 8 * kMaxRequestBody;

void SetCorsHeaders(httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Content-Type, Accept, Origin, X-Requested-With");
    res.set_header("Access-Control-Max-Age", "86400");
    res.set_header("Access-Control-Allow-Private-Network", "true");
}

// The connection is closed by the library: it serves one request per connection.
void SendJson(httplib::Response& res, int status, const std::string& body) {
    SetCorsHeaders(res);
    res.status = status;
    res.set_content(base::AnsiToUtf8(body), "application/json; charset=utf-8");
}

void SendOptions(httplib::Response& res) {
    SetCorsHeaders(res);
    res.status = 200;
    res.set_content("", "text/plain");
}

void SendInternalError(httplib::Response& res, std::exception_ptr error) {
    std::string message = "Unknown HTTP server error";
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& e) {
        if (*e.what() != '\0') {
            message = e.what();
        }
    } catch (...) {
    }
    SendJson(res, 500, JsonErrorBody("INTERNAL_ERROR", message));
}

bool IsRoutedMethod(const std::string& method) {
    for (const char* routed : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
        if (method == routed) {
            return true;
        }
    }
    return false;
}

}  // namespace

struct TTamboHttpServer::Impl {
    Impl(base::Settings& settings, base::Logger& log, ReadinessCheck check)
        : readiness(std::move(check)), context{settings, log, readiness} {}

    void Install();
    void Route(const httplib::Request& req, httplib::Response& res, std::string body, std::string bodyError);
    void HandleWithBody(const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader);

    ReadinessCheck readiness;
    ApiContext context;
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    mutable std::mutex lock;  // guards the fields below and Start/Stop against each other
    std::atomic<bool> running{false};
    std::string address = "127.0.0.1";
    int port = kDefaultPort;
};

void TTamboHttpServer::Impl::Route(const httplib::Request& req, httplib::Response& res, std::string body,
                                   std::string bodyError) {
    try {
        if (base::ToUpperAscii(req.method) == "OPTIONS") {
            SendOptions(res);
            return;
        }
        // Only these reach the path handlers; the others are refused whatever the path.
        if (req.method != "GET" && req.method != "POST" && req.method != "HEAD") {
            SendJson(res, 405, JsonErrorBody("METHOD_NOT_ALLOWED", "Unsupported HTTP method"));
            return;
        }
        ApiRequest request{req.method,
                           req.path,
                           {req.params.begin(), req.params.end()},
                           std::move(body),
                           std::move(bodyError)};
        ApiResponse response;
        const std::string path = base::ToLowerAscii(req.path);
        if (path == "/api/v1/health") {
            HandleHealth(context, request, response);
        } else if (path == "/api/v1/last-receipt") {
            HandleLastReceipt(context, request, response);
        } else if (path == "/api/v1/print") {
            HandlePrint(context, request, response);
        } else if (path == "/api/v1/status") {
            HandleStatus(context, request, response);
        } else {
            SetError(response, 404, "NOT_FOUND", "Unknown endpoint");
        }
        SendJson(res, response.status, response.body);
    } catch (...) {
        SendInternalError(res, std::current_exception());
    }
}

void TTamboHttpServer::Impl::HandleWithBody(const httplib::Request& req, httplib::Response& res,
                                            const httplib::ContentReader& reader) {
    std::string body;
    std::string bodyError;
    try {
        if (req.is_multipart_form_data()) {
            // The library would hand over the parts, not the bytes sent; a JSON job is never a form.
            Route(req, res, {}, "Could not read request body: multipart bodies are not accepted");
            return;
        }
        std::size_t seen = 0;
        const bool read = reader([&](const char* data, std::size_t length) {
            seen += length;
            if (body.size() <= kMaxRequestBody) {
                body.append(data, std::min(length, kMaxRequestBody + 1 - body.size()));
            }
            return seen <= kMaxDrainedBody;
        });
        if (body.size() > kMaxRequestBody || res.status == 413) {
            bodyError = "Request body too large";
        } else if (!read) {
            bodyError = "Could not read request body";
        }
    } catch (const std::exception& e) {
        bodyError = *e.what() != '\0' ? e.what() : "Could not read request body";
    } catch (...) {
        bodyError = "Could not read request body";
    }
    Route(req, res, std::move(body), std::move(bodyError));
}

void TTamboHttpServer::Impl::Install() {
    server = std::make_unique<httplib::Server>();
    httplib::Server& s = *server;
    s.new_task_queue = [] { return new httplib::ThreadPool(kMaxConnections); };
    s.set_keep_alive_max_count(1);
    s.set_keep_alive_timeout(kSocketTimeout.count());
    s.set_read_timeout(kSocketTimeout);
    s.set_write_timeout(kSocketTimeout);
    s.set_payload_max_length(kMaxRequestBody);
    // The library's default also sets SO_REUSEPORT, which would let a second server share the port
    // instead of failing to start.
    s.set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    const auto plain = [this](const httplib::Request& req, httplib::Response& res) {
        Route(req, res, {}, {});
    };
    const auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) { HandleWithBody(req, res, reader); };
    s.Get(".*", plain);
    s.Options(".*", plain);
    s.Post(".*", withBody);
    s.Put(".*", withBody);
    s.Patch(".*", withBody);
    s.Delete(".*", withBody);

    // Requests the library refuses before routing (unknown methods, malformed lines) and
    // bodies it refuses to read still get a JSON answer.
    s.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            if (base::ToUpperAscii(req.method) == "OPTIONS") {
                SendOptions(res);
            } else if (res.status == 413) {
                SendJson(res, 413, JsonErrorBody("REQUEST_BODY_ERROR", "Request body too large"));
            } else if (res.status == 404) {
                SendJson(res, 404, JsonErrorBody("NOT_FOUND", "Unknown endpoint"));
            } else if (!IsRoutedMethod(req.method)) {
                SendJson(res, 405, JsonErrorBody("METHOD_NOT_ALLOWED", "Unsupported HTTP method"));
            } else {
                SendJson(res, res.status, JsonErrorBody("BAD_REQUEST", "Malformed HTTP request"));
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
        SendInternalError(res, error);
    });
}

TTamboHttpServer::TTamboHttpServer(base::Settings& settings, base::Logger& log, ReadinessCheck readiness)
    : m_impl(std::make_unique<Impl>(settings, log, std::move(readiness))) {}

TTamboHttpServer::~TTamboHttpServer() {
    Stop();
}

bool TTamboHttpServer::Start(const std::string& address, int port, std::string& error) {
    std::lock_guard guard(m_impl->lock);
    if (m_impl->running) {
        return true;
    }
    std::string host = base::Trim(address);
    if (host.empty()) {
        host = "127.0.0.1";
    }
    if (port < 1) {
        port = kDefaultPort;
    }
    m_impl->address = host;
    m_impl->port = port;
    try {
        m_impl->Install();
        if (!m_impl->server->bind_to_port(host, port)) {
            error = "HTTP server start failed: Could not bind socket on " + host + ":" + std::to_string(port);
            m_impl->server.reset();
            return false;
        }
        httplib::Server* server = m_impl->server.get();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        m_impl->listener = std::thread([server, ended] {
            server->listen_after_bind();
            *ended = true;
        });
        // stop() is a no-op until the listening loop has begun, so Stop must not come earlier.
        while (!server->is_running() && !*ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (const std::exception& e) {
        error = "HTTP server start failed: " + std::string(e.what());
        m_impl->server.reset();
        return false;
    }
    m_impl->running = true;
    return true;
}

void TTamboHttpServer::Stop() {
    std::lock_guard guard(m_impl->lock);
    if (m_impl->server) {
        m_impl->server->stop();
    }
    if (m_impl->listener.joinable()) {
        m_impl->listener.join();
    }
    m_impl->server.reset();
    m_impl->running = false;
}

bool TTamboHttpServer::Running() const {
    return m_impl->running;
}

std::string TTamboHttpServer::GetAddress() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->address;
}

int TTamboHttpServer::GetPort() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->port;
}

}  // namespace tambo::httpapi
