/*
 * Runs the HTTP API by placing the HTTP library behind a separate RequestReader. The reader hands
 * over whole requests; Impl::Serve plays each one to the library from memory through a
 * BufferedStream and returns the collected answer as a string. The library's handlers all lead to
 * Route, which applies the administration, origin and method rules and then picks the endpoint.
 * Requests the reader refuses itself are answered by WriteRefusal without the library. Start
 * builds the library before the reader and Stop takes them down in reverse, since the reader's
 * callbacks use the library.
 */
#include "httpapi/http_server.h"

#include <httplib.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/logging.h"
#include "base/settings.h"
#include "base/text.h"
#include "httpapi/device_operations.h"
#include "httpapi/embedded.h"
#include "httpapi/idempotency_store.h"
#include "httpapi/json_text.h"
#include "httpapi/origin_policy.h"
#include "httpapi/print_jobs.h"

namespace tambo::httpapi {

namespace {

constexpr int kDefaultPort = 8080;
// How much of an oversized body is still read and dropped, so the client sees our answer
// rather than a reset connection; past it the connection is cut.
constexpr std::size_t kMaxDrainedBody = 8 * kMaxRequestBody;
// Print keys and cash keys are stored apart, each in its own file in the logger's application
// folder.
constexpr const char* kKeysFileName = "http-idempotency-keys.txt";
constexpr const char* kCashKeysFileName = "http-cash-keys.txt";

// The library's request handling, fed with requests our reader has already read whole.
class LibraryServer final : public httplib::Server {
  public:
    // process_request is a protected member, which is why a derived class is needed. The true
    // tells the library to close after this request; closed is not looked at because the
    // connection belongs to the reader.
    void Serve(httplib::Stream& stream) {
        bool closed = false;
        process_request(stream, true, closed, nullptr);
    }
};

// Reads the request from memory and collects the answer, which the reader's worker then sends
// in one piece.
class BufferedStream final : public httplib::Stream {
  public:
    explicit BufferedStream(const ReadRequest& request) : m_request(request) {}

    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    // Copies at most what is left of the request. At its end it returns 0, which the library takes
    // as the end of the stream instead of waiting for more.
    ssize_t read(char* ptr, size_t size) override {
        const std::size_t take = std::min(size, m_request.bytes.size() - m_read);
        m_request.bytes.copy(ptr, take, m_read);
        m_read += take;
        return static_cast<ssize_t>(take);
    }
    using httplib::Stream::write;
    // Reports the full size each time, as nothing is sent here and so no partial write can occur.
    ssize_t write(const char* ptr, size_t size) override {
        m_answer.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    // Both address methods answer from what was recorded with the request, not by asking the
    // socket.
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = m_request.remoteIp;
        port = m_request.remotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = m_request.localIp;
        port = m_request.localPort;
    }
    socket_t socket() const override { return m_request.fd; }

    // Moves the answer out, so it is called once, after the library has finished.
    std::string TakeAnswer() { return std::move(m_answer); }

  private:
    // Only a reference: the request must outlive the stream. In Impl::Serve it does, since the
    // stream is a local there.
    const ReadRequest& m_request;
    std::size_t m_read = 0;
    std::string m_answer;
};

// The cross-origin side of one request: the policy in force and the page that asks.
struct Cors {
    OriginPolicy policy;
    std::optional<std::string> origin;

    // nullptr means the request had no Origin header, which is different from an empty one. The
    // pointer leads into this object and must not outlive it.
    const std::string* Origin() const { return origin ? &*origin : nullptr; }
    bool Refused() const { return policy.Refuses(Origin()); }
    HeaderList Headers() const { return policy.CorsHeaders(Origin()); }
};

// The policy is built anew from the settings on each call, not kept from the start of the server.
Cors CorsFor(base::Settings& settings, const httplib::Request& req) {
    Cors cors{OriginPolicy::FromSettings(settings), std::nullopt};
    if (req.has_header("Origin")) {
        cors.origin = req.get_header_value("Origin");
    }
    return cors;
}

// The connection is closed by the library: it serves one request per connection.
void SendJson(httplib::Response& res, const Cors& cors, int status, const std::string& body) {
    for (const auto& [name, value] : cors.Headers()) {
        res.set_header(name, value);
    }
    res.status = status;
    // JSON bodies are built in the ANSI code page, so they are converted here, once. Text that is
    // already UTF-8 must go through SendFile, or it would be converted twice.
    res.set_content(base::AnsiToUtf8(body), "application/json; charset=utf-8");
}

// A page or document of ours, already UTF-8.
void SendFile(httplib::Response& res, const Cors& cors, std::string_view body, const char* contentType) {
    for (const auto& [name, value] : cors.Headers()) {
        res.set_header(name, value);
    }
    res.status = 200;
    res.set_content(std::string(body), contentType);
}

// The set-up endpoints answer without any cross-origin header: no web page may read them.
void SendJsonToProgram(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(base::AnsiToUtf8(body), "application/json; charset=utf-8");
}

// The loop runs over a, the text the client sent. The length test is needed as well: bytes beyond
// the end of b count as 0, so "ab" followed by a zero byte would otherwise equal "ab", and a mere
// beginning of b would match too.
bool SameText(std::string_view a, std::string_view b) {
    // Compares every byte whatever differs first, so the time taken tells nothing about the token.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return diff == 0;
}

// Set-up endpoints: never for a web page (browsers always name the page in Origin on such
// requests), and only with the installation's administration token.
bool RefuseAdministration(base::Settings& settings, const httplib::Request& req, httplib::Response& res) {
    // An Origin header is enough for refusal here, even one that the origin policy would allow.
    if (req.has_header("Origin") || base::ToUpperAscii(req.method) == "OPTIONS") {
        SendJsonToProgram(res, 403,
                          JsonErrorBody("ORIGIN_NOT_ALLOWED", "Set-up endpoints are not open to web pages"));
        return true;
    }
    const std::string token = settings.Get(base::keys::kHttpAdminToken).GetValue();
    // An empty setting switches these endpoints off and gets its own error code, so the operator
    // can tell it from a wrong token.
    if (token.empty()) {
        SendJsonToProgram(
            res, 403,
            JsonErrorBody("ADMIN_DISABLED", "Set-up over HTTP is off: the setting HttpAdminToken is empty"));
        return true;
    }
    // The whole header is compared, so "Bearer " must be written exactly so. A missing header
    // reads as an empty text and fails.
    if (!SameText(req.get_header_value("Authorization"), "Bearer " + token)) {
        SendJsonToProgram(res, 403, JsonErrorBody("FORBIDDEN", "Missing or wrong administration token"));
        return true;
    }
    return false;
}

void SendOptions(httplib::Response& res, const Cors& cors) {
    for (const auto& [name, value] : cors.Headers()) {
        res.set_header(name, value);
    }
    res.status = 200;
    res.set_content("", "text/plain");
}

// A web page the shop did not allow gets nothing but this, whatever it asked.
bool RefuseOrigin(httplib::Response& res, const Cors& cors) {
    if (!cors.Refused()) {
        return false;
    }
    // Uses *cors.origin, so it relies on the policy refusing only requests that name an origin.
    SendJson(res, cors, 403, JsonErrorBody("ORIGIN_NOT_ALLOWED", "Origin is not allowed: " + *cors.origin));
    return true;
}

// Rethrows the exception to get at its type. A null pointer, a type not derived from
// std::exception and an empty what() all end in the general text.
std::string ErrorMessage(std::exception_ptr error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& e) {
        if (*e.what() != '\0') {
            return e.what();
        }
    } catch (...) {
    }
    return "Unknown HTTP server error";
}

// Has to match the handlers registered in Install. HEAD has no registration of its own because the
// library sends it to the GET handlers.
bool IsRoutedMethod(const std::string& method) {
    for (const char* routed : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
        if (method == routed) {
            return true;
        }
    }
    return false;
}

// Needed only for answers written without the library. A status not listed, such as the 500 from
// Impl::Serve, goes out as "Error"; clients go by the number.
const char* ReasonPhrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Error";
    }
}

}  // namespace

struct TTamboHttpServer::Impl {
    Impl(base::Settings& s, base::Logger& l, ReadinessCheck check, HttpServerLimits readerLimits,
         DeviceOperations ops)
        : settings(s),
          log(l),
          readiness(std::move(check)),
          keys(l.AppFolder() / kKeysFileName),
          cashKeys(l.AppFolder() / kCashKeysFileName),
          context{s, l, readiness, keys},
          limits(readerLimits),
          operations(ops) {}

    void Install();
    void Route(const httplib::Request& req, httplib::Response& res, std::string body, std::string bodyError);
    void HandleWithBody(const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader);
    void AnswerLibraryError(const httplib::Request& req, httplib::Response& res);
    std::string Serve(const ReadRequest& request);
    std::string WriteRefusal(const Refusal& refusal, const RequestHead* head);

    base::Settings& settings;
    base::Logger& log;
    ReadinessCheck readiness;
    IdempotencyStore keys;
    CashKeys cashKeys;
    ApiContext context;
    const HttpServerLimits limits;
    const DeviceOperations operations;
    // May stay empty; /metrics then answers 503.
    std::function<std::string()> metrics;
    std::stop_source stopSource;  // ends waits of the operations when the server stops
    // Declared before reader on purpose: members are destroyed in reverse order, so the reader,
    // whose callbacks use the library, goes first.
    std::unique_ptr<LibraryServer> library;
    std::unique_ptr<RequestReader> reader;
    mutable std::mutex lock;  // guards the fields below and Start/Stop against each other
    // Atomic so that Running() can read it without taking the lock.
    std::atomic<bool> running{false};
    std::string address = "127.0.0.1";
    int port = kDefaultPort;
};

void TTamboHttpServer::Impl::Route(const httplib::Request& req, httplib::Response& res, std::string body,
                                   std::string bodyError) {
    // Declared outside the try block so that the handler at the end can still use the policy if
    // the failure came later.
    std::optional<Cors> cors;
    try {
        cors = CorsFor(settings, req);
        // Lower case serves only to match the path; the endpoint gets req.path as it was sent.
        const std::string path = base::ToLowerAscii(req.path);
        const bool administration = IsAdministrationPath(path);
        // Comes before the origin check so that the refusal carries no cross-origin headers.
        if (administration && RefuseAdministration(settings, req, res)) {
            return;
        }
        if (RefuseOrigin(res, *cors)) {
            return;
        }
        // Answered for any path, even an unknown one, because a browser's preflight request has to
        // succeed before the real request is sent. It comes after the origin check, so a refused
        // page gets no permission.
        if (base::ToUpperAscii(req.method) == "OPTIONS") {
            SendOptions(res, *cors);
            return;
        }
        // Only these reach the path handlers; the others are refused whatever the path.
        if (req.method != "GET" && req.method != "POST" && req.method != "HEAD") {
            SendJson(res, *cors, 405, JsonErrorBody("METHOD_NOT_ALLOWED", "Unsupported HTTP method"));
            return;
        }
        // The status page, the API's document and the metrics, beside the API.
        if (path == "/" || path == "/openapi.yaml" || path == "/metrics") {
            if (req.method != "GET") {
                SendJson(res, *cors, 405, JsonErrorBody("METHOD_NOT_ALLOWED", "Use GET for " + path));
            } else if (path == "/") {
                SendFile(res, *cors, kStatusPage, "text/html; charset=utf-8");
            } else if (path == "/openapi.yaml") {
                SendFile(res, *cors, kOpenApiDocument, "application/yaml; charset=utf-8");
            } else if (!metrics) {
                SendJson(res, *cors, 503, JsonErrorBody("METRICS_UNAVAILABLE", "No metrics in this server"));
            } else {
                SendFile(res, *cors, metrics(), "text/plain; version=0.0.4; charset=utf-8");
            }
            return;
        }
        // A body error does not end the request here. It travels along in the request, so the
        // endpoint decides what it means; one that needs no body can ignore it.
        ApiRequest request{req.method,
                           req.path,
                           {req.params.begin(), req.params.end()},
                           std::move(body),
                           std::move(bodyError)};
        ApiResponse response;
        // Holds references to members of Impl and is meant for this one request. The token lets a
        // waiting operation notice that Stop was called.
        const OperationsCall call{context, operations, cashKeys, stopSource.get_token()};
        // Tried first; false means the path is not one of the operations, and the search goes on
        // below.
        if (HandleOperation(call, path, request, response)) {
            // answered
        } else if (path == "/api/v1/health") {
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
        if (administration) {
            SendJsonToProgram(res, response.status, response.body);
        } else {
            SendJson(res, *cors, response.status, response.body);
        }
    } catch (...) {
        // If CorsFor itself threw, cors is still empty. The fallback is built from a literal so
        // that the settings are not read again while reporting the failure.
        const Cors fallback = cors ? *cors : Cors{OriginPolicy("*"), std::nullopt};
        SendJson(res, fallback, 500, JsonErrorBody("INTERNAL_ERROR", ErrorMessage(std::current_exception())));
    }
}

void TTamboHttpServer::Impl::HandleWithBody(const httplib::Request& req, httplib::Response& res,
                                            const httplib::ContentReader& reader) {
    std::string body;
    std::string bodyError;
    try {
        if (CorsFor(settings, req).Refused()) {
            Route(req, res, {}, {});  // refused before its body is even looked at
            return;
        }
        if (req.is_multipart_form_data()) {
            // The library would hand over the parts, not the bytes sent; a JSON job is never a form.
            Route(req, res, {}, "Could not read request body: multipart bodies are not accepted");
            return;
        }
        // seen counts all bytes that arrive, while body stops growing at one byte past the limit.
        std::size_t seen = 0;
        const bool read = reader([&](const char* data, std::size_t length) {
            seen += length;
            if (body.size() <= kMaxRequestBody) {
                // The extra byte marks an oversized body without storing the rest. With a limit of
                // 100, a body of exactly 100 bytes is kept and accepted; one of 500 is cut to 101
                // and recognised below by its size.
                body.append(data, std::min(length, kMaxRequestBody + 1 - body.size()));
            }
            // Returning false makes the library stop reading, which ends the draining of an
            // oversized body.
            return seen <= kMaxDrainedBody;
        });
        // The library may also refuse the body by its own limit, and then sets 413 without passing
        // on enough bytes for the size test. This case is tested before !read, as both can hold
        // and "too large" says more.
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

// Requests the library refuses before routing (unknown methods, malformed lines) and bodies it
// refuses to read still get a JSON answer.
void TTamboHttpServer::Impl::AnswerLibraryError(const httplib::Request& req, httplib::Response& res) {
    // The order of the tests below matters: the origin is judged first, then the statuses with a
    // clear meaning, and only then the method. What remains is reported as malformed, with the
    // library's own status.
    const Cors cors = CorsFor(settings, req);
    if (RefuseOrigin(res, cors)) {
        return;
    }
    if (base::ToUpperAscii(req.method) == "OPTIONS") {
        SendOptions(res, cors);
    } else if (res.status == 413) {
        SendJson(res, cors, 413, JsonErrorBody("REQUEST_BODY_ERROR", "Request body too large"));
    } else if (res.status == 414) {
        SendJson(res, cors, 414, JsonErrorBody("URI_TOO_LONG", "Request URI too long"));
    } else if (res.status == 404) {
        SendJson(res, cors, 404, JsonErrorBody("NOT_FOUND", "Unknown endpoint"));
    } else if (!req.method.empty() && !IsRoutedMethod(req.method)) {
        SendJson(res, cors, 405, JsonErrorBody("METHOD_NOT_ALLOWED", "Unsupported HTTP method"));
    } else {
        SendJson(res, cors, res.status, JsonErrorBody("BAD_REQUEST", "Malformed HTTP request"));
    }
}

// Makes a fresh library object for each start. The handlers capture this, so Impl must outlive the
// library; it does, as it owns it.
void TTamboHttpServer::Impl::Install() {
    library = std::make_unique<LibraryServer>();
    LibraryServer& s = *library;
    s.set_payload_max_length(kMaxRequestBody);

    // For GET and OPTIONS no body is read; Route gets an empty one.
    const auto plain = [this](const httplib::Request& req, httplib::Response& res) {
        Route(req, res, {}, {});
    };
    const auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) { HandleWithBody(req, res, reader); };
    // Each pattern matches any path, as Route does the choosing. PUT, PATCH and DELETE are
    // registered although Route refuses them, so that they too get its origin check and its JSON
    // answer with 405.
    s.Get(".*", plain);
    s.Options(".*", plain);
    s.Post(".*", withBody);
    s.Put(".*", withBody);
    s.Patch(".*", withBody);
    s.Delete(".*", withBody);

    s.set_error_handler(
        httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
            // The library calls this for error statuses, including those set by Route. A body that
            // is already there is Route's JSON and must not be replaced.
            if (!res.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            AnswerLibraryError(req, res);
            return httplib::Server::HandlerResponse::Handled;
        }));
    // Route turns its own exceptions into an answer; this handler is for those that get past it
    // while the library is routing.
    s.set_exception_handler(
        [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
            SendJson(res, CorsFor(settings, req), 500, JsonErrorBody("INTERNAL_ERROR", ErrorMessage(error)));
        });
}

// Each call has its own stream, while the library object is shared by the requests. Exceptions
// from the library are logged and become a 500 here, so that the client still gets an answer.
std::string TTamboHttpServer::Impl::Serve(const ReadRequest& request) {
    try {
        BufferedStream stream(request);
        library->Serve(stream);
        return stream.TakeAnswer();
    } catch (const std::exception& e) {
        log.LogError(std::string("HTTP server: ") + e.what());
    } catch (...) {
        log.LogError("HTTP server: unknown error while answering a request");
    }
    return WriteRefusal(Refusal{500, "INTERNAL_ERROR", "Unknown HTTP server error"}, nullptr);
}

// Writes the answer as raw HTTP text, since the library has not seen the request. head is nullptr
// when there is none to look at; the cross-origin headers are then chosen as for a request without
// Origin.
std::string TTamboHttpServer::Impl::WriteRefusal(const Refusal& refusal, const RequestHead* head) {
    const OriginPolicy policy = OriginPolicy::FromSettings(settings);
    // Converted before its size is taken: one ANSI character can become two or more bytes in
    // UTF-8, and Content-Length must count the bytes sent.
    const std::string body = base::AnsiToUtf8(JsonErrorBody(refusal.code, refusal.message));
    std::string text =
        "HTTP/1.1 " + std::to_string(refusal.status) + " " + ReasonPhrase(refusal.status) + "\r\n";
    for (const auto& [name, value] : policy.CorsHeaders(head != nullptr ? head->Header("Origin") : nullptr)) {
        text += name + ": " + value + "\r\n";
    }
    return text + "Connection: close\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TTamboHttpServer::TTamboHttpServer(base::Settings& settings, base::Logger& log, ReadinessCheck readiness,
                                   HttpServerLimits limits, DeviceOperations operations)
    : m_impl(std::make_unique<Impl>(settings, log, std::move(readiness), limits, operations)) {}

// Stops the reader while Impl is still whole. Calling it after an earlier Stop does no harm, as
// the reader is then already gone.
TTamboHttpServer::~TTamboHttpServer() {
    Stop();
}

void TTamboHttpServer::SetMetricsSource(std::function<std::string()> source) {
    std::lock_guard guard(m_impl->lock);
    m_impl->metrics = std::move(source);
}

bool TTamboHttpServer::Start(const std::string& address, int port, std::string& error) {
    std::lock_guard guard(m_impl->lock);
    // A second Start changes nothing and reports success, even with another address or port. To
    // move the server, call Stop first.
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
    // Stored before the attempt, so after a failed start GetAddress and GetPort still tell what
    // was tried.
    m_impl->address = host;
    m_impl->port = port;
    // A stop request cannot be withdrawn. Without a new source, operations after a restart would
    // get a token that is already stopped.
    m_impl->stopSource = std::stop_source();
    try {
        // The handlers must be in place before the reader starts, because a request may arrive as
        // soon as it listens.
        m_impl->Install();
        HttpServerLimits limits = m_impl->limits;
        // Sets the reader's body limit to the same value as the library's, whatever the caller's
        // limits say, so that both refuse at the same size.
        limits.maxBody = kMaxRequestBody;
        Impl* impl = m_impl.get();
        m_impl->reader = std::make_unique<RequestReader>(
            limits, [impl](const ReadRequest& request) { return impl->Serve(request); },
            [impl](const Refusal& refusal, const RequestHead* head) {
                return impl->WriteRefusal(refusal, head);
            });
        std::string inner;
        if (!m_impl->reader->Start(host, port, inner)) {
            error = "HTTP server start failed: " + inner;
            // Puts both objects back to nothing, reader first, so a later Start begins afresh.
            m_impl->reader.reset();
            m_impl->library.reset();
            return false;
        }
    } catch (const std::exception& e) {
        error = "HTTP server start failed: " + std::string(e.what());
        m_impl->reader.reset();
        m_impl->library.reset();
        return false;
    }
    m_impl->running = true;
    return true;
}

// Asks the operations to stop first, so that one waiting on its token can end instead of holding
// up the reader's stop. The reader goes before the library, because its callbacks use it. The lock
// is held throughout, so a Start from another thread waits until all is down.
void TTamboHttpServer::Stop() {
    std::lock_guard guard(m_impl->lock);
    m_impl->stopSource.request_stop();
    if (m_impl->reader) {
        m_impl->reader->Stop();
    }
    m_impl->reader.reset();
    m_impl->library.reset();
    m_impl->running = false;
}

// Reads without the lock, so it answers at once even while a Start or Stop is in progress.
bool TTamboHttpServer::Running() const {
    return m_impl->running;
}

// Returns a copy made under the lock, as Start may replace the text at any time.
std::string TTamboHttpServer::GetAddress() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->address;
}

int TTamboHttpServer::GetPort() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->port;
}

}  // namespace tambo::httpapi
