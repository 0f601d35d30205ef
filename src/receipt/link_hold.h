#pragma once

#include <mutex>
#include <string>

#include "devicelink/device_link.h"

namespace tambo::receipt {

// A thread's hold on the register: the device link lock and the port it opened under it.
// Waiting for the register (paper, a Z report) lets go of both so other users get their turn.
class LinkHold {
  public:
    virtual ~LinkHold() = default;
    virtual void Release() = 0;
    virtual bool Reacquire(std::string& error) = 0;
    // Closes and opens the port again while keeping the lock (after the line broke mid-exchange).
    virtual bool Reopen(std::string& error) = 0;
};

// The usual hold: the lock, and the configured port opened at the configured speed (a second
// attempt 500 ms after a failed open).
class ConfiguredPortHold final : public LinkHold {
  public:
    ConfiguredPortHold(devicelink::DeviceLink& link, devicelink::Tserial& port);
    ~ConfiguredPortHold() override;

    // Takes the lock and opens the port; on failure the lock is released again.
    bool Acquire(std::string& error);
    // The two halves of Acquire, for a caller that does more between them.
    void Lock();
    bool Open(std::string& error);
    void Release() override;
    bool Reacquire(std::string& error) override { return Acquire(error); }
    bool Reopen(std::string& error) override { return Open(error); }
    bool Held() const { return m_lock.owns_lock(); }
    // The Windows code of the last failed open, 0 after a good one.
    int LastOpenCode() const { return m_lastCode; }

  private:
    devicelink::DeviceLink& m_link;
    devicelink::Tserial& m_port;
    std::unique_lock<std::timed_mutex> m_lock;
    int m_lastCode = 0;
};

}  // namespace tambo::receipt
