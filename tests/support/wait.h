#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

namespace tambo::testing {

// Polls a condition until it holds or the deadline passes; never a fixed sleep.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool WaitForPath(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
            std::error_code ec;
            return std::filesystem::exists(path, ec);
        },
        timeout);
}

}  // namespace tambo::testing
