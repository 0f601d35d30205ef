#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tambo::testing {

inline size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A program started as a child process with its standard output collected; killed (SIGKILL)
// when the object goes unless it has ended.
class ChildProcess {
  public:
    // extraEnv: "NAME=value" entries put before the inherited environment. asJournal: standard
    // error goes into the collected output too, named by JOURNAL_STREAM as systemd does for a
    // service whose output goes to the journal.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                 bool asJournal = false) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        std::vector<std::string> env = extraEnv;
        if (asJournal) {
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
            struct stat info {};
            ::fstat(pipeFds[1], &info);
            env.push_back("JOURNAL_STREAM=" + std::to_string(info.st_dev) + ":" +
                          std::to_string(info.st_ino));
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        for (char** e = environ; *e != nullptr; ++e) {
            env.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        if (posix_spawn(&m_pid, argv.front().c_str(), &actions, nullptr, args.data(), envp.data()) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        m_reader = std::thread([this, fd = pipeFds[0]] { ReadOutput(fd); });
    }

    ~ChildProcess() {
        Kill();
        if (m_reader.joinable()) {
            m_reader.join();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }

    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout, size_t count = 1) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] {
            return CountOf(m_output, text) >= count || m_closed;
        }) && CountOf(m_output, text) >= count;
    }

    std::string Output() {
        std::lock_guard lock(m_lock);
        return m_output;
    }

    // All the process wrote: its output may still be in the pipe when it has exited, so this
    // waits for the end of the output (or the timeout).
    std::string AllOutput(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, timeout, [&] { return m_closed; });
        return m_output;
    }

    void Signal(int sig) {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, sig);
        }
    }

    // SIGKILL, and the process reaped: nothing of it runs any more.
    void Kill() {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_exited = true;
        }
    }

    // Exit code once the process ended within the timeout; -1 otherwise.
    int WaitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::unique_lock lock(m_lock);
            m_changed.wait_for(lock, std::chrono::milliseconds(20));
        }
        return -1;
    }

  private:
    void ReadOutput(int fd) {
        char buffer[4096];
        for (;;) {
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            std::lock_guard lock(m_lock);
            m_output.append(buffer, static_cast<size_t>(n));
            m_changed.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(m_lock);
        m_closed = true;
        m_changed.notify_all();
    }

    pid_t m_pid = -1;
    bool m_exited = false;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_output;
    bool m_closed = false;
};

}  // namespace tambo::testing
