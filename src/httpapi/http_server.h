#pragma once

#include <functional>
#include <memory>
#include <string>

#include "httpapi/device_access.h"
#include "httpapi/request_reader.h"

namespace tambo::base {
class Logger;
class Settings;
}  // namespace tambo::base

namespace tambo::httpapi {

// The readiness check of the printer, run on the main thread: ready, or not with a message.
using ReadinessCheck = std::function<bool(std::string& message)>;

// Deadlines and sizes of the connection handling; tests shorten them.
using HttpServerLimits = ReaderLimits;

// The local HTTP API on the loopback address: health, print, status and last-receipt. Print
// requests with an idempotency key are remembered in the application folder.
class TTamboHttpServer {
  public:
    // operations: the register for the operation endpoints; without it they answer 503.
    TTamboHttpServer(base::Settings& settings, base::Logger& log, ReadinessCheck readiness,
                     HttpServerLimits limits = {}, DeviceOperations operations = {});
    ~TTamboHttpServer();  // stops first, so no handler outlives what it uses
    TTamboHttpServer(const TTamboHttpServer&) = delete;
    TTamboHttpServer& operator=(const TTamboHttpServer&) = delete;

    // What GET /metrics answers, in the Prometheus text format; without one it answers 503. Set
    // before Start. Called on the server's threads.
    void SetMetricsSource(std::function<std::string()> source);

    bool Start(const std::string& address, int port, std::string& error);
    void Stop();
    bool Running() const;
    std::string GetAddress() const;
    int GetPort() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tambo::httpapi
