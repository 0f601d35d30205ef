#pragma once

#include <chrono>
#include <ctime>

namespace tambo::base {

// The broken-down local time of a moment, for texts formatted in local time.
inline std::tm LocalTime(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace tambo::base
