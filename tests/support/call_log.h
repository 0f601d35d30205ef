#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tambo::testing {

// What a fake view or owner was told, one text per call, readable from any thread.
class CallLog {
  public:
    void Add(std::string entry) {
        {
            std::lock_guard lock(m_lock);
            m_entries.push_back(std::move(entry));
        }
        m_changed.notify_all();
    }
    std::vector<std::string> Entries() const {
        std::lock_guard lock(m_lock);
        return m_entries;
    }
    int Count(const std::string& entry) const {
        std::lock_guard lock(m_lock);
        return static_cast<int>(std::count(m_entries.begin(), m_entries.end(), entry));
    }
    std::string Last() const {
        std::lock_guard lock(m_lock);
        return m_entries.empty() ? std::string() : m_entries.back();
    }
    void Clear() {
        std::lock_guard lock(m_lock);
        m_entries.clear();
    }
    // Until the entry has been added `times` times in all.
    bool WaitFor(const std::string& entry, std::chrono::milliseconds timeout, int times = 1) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(
            lock, timeout, [&] { return std::count(m_entries.begin(), m_entries.end(), entry) >= times; });
    }

  private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

}  // namespace tambo::testing
