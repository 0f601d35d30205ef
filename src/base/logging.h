#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "clock.h"

namespace tambo::base {

// The three log channels of the program: "error.log" (always), "activity.log" (only while a
// file named "debug" exists in the application folder) and a timing trace on stderr (only
// while TAMBO_TRACE is set). Logging never fails towards its caller: a message that cannot
// be written is dropped.
class Logger {
  public:
    using TraceSink = std::function<void(std::string_view)>;

    Logger(std::filesystem::path appFolder, const Clock& clock);
    // The program's clock, which every dated line and file name uses.
    const Clock& GetClock() const { return m_clock; }

    void LogError(std::string_view message) noexcept;
    void LogActivity(std::string_view message) noexcept;
    void LogDuration(std::string_view message) noexcept;

    // One attempt to take the lock, never waiting. With "debug.txt" in the current folder both
    // helpers trace what they do, naming the holder when the attempt fails.
    bool TryEnterTraced(std::timed_mutex& lock, std::string_view caller);
    void LeaveTraced(std::timed_mutex& lock, std::string_view caller);

    // Where timing traces go; by default stderr while TAMBO_TRACE is set, else nowhere.
    void SetTraceSink(TraceSink sink);

    const std::filesystem::path& AppFolder() const { return m_appFolder; }

  private:
    void Append(const std::filesystem::path& file, std::string_view text) noexcept;
    bool ActivityOn() const;

    std::filesystem::path m_appFolder;
    const Clock& m_clock;
    std::mutex m_writeLock;
    std::mutex m_stateLock;  // guards the timing base, the sink and the last lock owner
    std::int64_t m_timingBase;
    TraceSink m_traceSink;
    std::string m_lastLockOwner;
};

// "dd.mm.yyyy HH:MM:SS" in local time.
std::string FormatDateTime(std::chrono::system_clock::time_point t);

}  // namespace tambo::base
