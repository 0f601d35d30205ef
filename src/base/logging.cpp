/*
 * Writes the error log, the activity log and the timing trace, and wraps a lock so that attempts
 * to take it can be traced. LogError and LogActivity build a dated line and pass it to Append,
 * which opens, writes and closes the file under m_writeLock. LogDuration measures the time since
 * its previous call and gives the text to the sink. The timing base, the sink and the last lock
 * owner are shared under m_stateLock.
 */
#include "logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "local_time.h"

namespace tambo::base {
namespace {

// A folder of that name does not count, and a path that cannot be looked up gives false.
bool IsRegularFile(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string FormatDateTime(std::chrono::system_clock::time_point t) {
    const std::tm tm = LocalTime(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// The clock is kept by reference and must outlive the logger. The first LogDuration measures from
// this construction.
Logger::Logger(std::filesystem::path appFolder, const Clock& clock)
    : m_appFolder(std::move(appFolder)), m_clock(clock), m_timingBase(clock.SteadyMs()) {
    // Looked up once, here; a variable set to an empty value also turns the trace on.
    if (std::getenv("TAMBO_TRACE") != nullptr) {
        m_traceSink = [](std::string_view text) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        };
    }
}

void Logger::SetTraceSink(TraceSink sink) {
    std::lock_guard lock(m_stateLock);
    m_traceSink = std::move(sink);
}

void Logger::Append(const std::filesystem::path& file, std::string_view text) noexcept {
    // One write() per call under one lock: lines of different threads never mix.
    std::lock_guard lock(m_writeLock);
    // The file is opened anew for each message, so it can be moved away while the program runs. A
    // missing folder is not created.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    size_t done = 0;
    // write() may take only part of the text; the loop sends the rest and gives up on the first
    // error.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

void Logger::LogError(std::string_view message) noexcept {
    try {
        std::string text = "====" + FormatDateTime(m_clock.Now()) + " ====== \r\nError:";
        text.append(message);
        // Building the text can throw, and an exception leaving a noexcept function would end the
        // program.
        text += " \r\n\r\n";
        Append(m_appFolder / "error.log", text);
    } catch (...) {
    }
}

// Checked for each message, so creating or deleting the file takes effect without a restart.
bool Logger::ActivityOn() const {
    return IsRegularFile((m_appFolder / "debug").c_str());
}

void Logger::LogActivity(std::string_view message) noexcept {
    try {
        if (!ActivityOn()) {
            return;
        }
        const std::tm tm = LocalTime(m_clock.Now());
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "%02d.%02d %02d:%02d: ", tm.tm_mday, tm.tm_mon + 1, tm.tm_hour,
                      tm.tm_min);
        std::string text = stamp;
        text.append(message);
        text += "\r\n";
        Append(m_appFolder / "activity.log", text);
    } catch (...) {
    }
}

void Logger::LogDuration(std::string_view message) noexcept {
    try {
        TraceSink sink;
        std::int64_t elapsed = 0;
        {
            std::lock_guard lock(m_stateLock);
            const std::int64_t now = m_clock.SteadyMs();
            elapsed = now - m_timingBase;
            // The base moves on even without a sink, so a sink set later does not get the whole
            // time before it. "load" after 12 ms gives "load :12ms load".
            m_timingBase = now;
            sink = m_traceSink;
        }
        // Called on a copy after the lock is released, so a sink may use the logger itself without
        // a deadlock.
        if (sink) {
            std::string text(message);
            text += " :" + std::to_string(elapsed) + "ms ";
            text.append(message);
            sink(text);
        }
    } catch (...) {
    }
}

bool Logger::TryEnterTraced(std::timed_mutex& lock, std::string_view caller) {
    const bool entered = lock.try_lock();
    std::string owner;
    {
        // Closed before the tracing below, because LogDuration takes m_stateLock again.
        std::lock_guard state(m_stateLock);
        owner = m_lastLockOwner;
        if (entered) {
            m_lastLockOwner = std::string(caller);
        }
    }
    if (IsRegularFile("debug.txt")) {
        std::string text = "Try enter critical:";
        text.append(caller);
        text += entered ? " OK" : " FAILED because (" + owner + ")";
        LogActivity(text);
        LogDuration(text);
    }
    return entered;
}

// The calling thread must hold the lock. The trace comes before the unlock, so the next holder's
// "OK" line cannot precede this one.
void Logger::LeaveTraced(std::timed_mutex& lock, std::string_view caller) {
    if (IsRegularFile("debug.txt")) {
        std::string text = "Exit Critical:";
        text.append(caller);
        LogActivity(text);
        LogDuration(text);
    }
    lock.unlock();
}

}  // namespace tambo::base
