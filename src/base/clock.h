#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tambo::base {

// Steady milliseconds for timing and wall time for stamps, behind one seam so that
// minute-long timers can be tested without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t SteadyMs() const = 0;
    virtual std::chrono::system_clock::time_point Now() const = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t SteadyMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start = {}) : m_wallStart(start) {}
    std::int64_t SteadyMs() const override { return m_ms.load(); }
    std::chrono::system_clock::time_point Now() const override {
        return m_wallStart + std::chrono::milliseconds(m_ms.load());
    }
    void Advance(std::chrono::milliseconds by) { m_ms += by.count(); }

private:
    std::chrono::system_clock::time_point m_wallStart;
    std::atomic<std::int64_t> m_ms{0};
};

}  // namespace tambo::base
