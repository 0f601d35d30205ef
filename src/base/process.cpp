#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tambo::base {
namespace {

using Clock = std::chrono::steady_clock;

int StatusToExitCode(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

bool Reap(pid_t pid, bool block, int& status, bool& done) {
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (got == pid) {
            done = true;
            return true;
        }
        if (got == 0) {
            done = false;
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Reads what is there on the child's output; past `room` bytes the rest is read and dropped, so
// a chatty child never blocks on a full pipe. False at end of file.
bool Drain(int fd, std::string& output, std::size_t room) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            const std::size_t keep =
                std::min(static_cast<std::size_t>(n), room - std::min(room, output.size()));
            output.append(buffer, keep);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && errno == EAGAIN;
    }
}

// Waits until the child ends or the deadline passes (a pidfd when the kernel has one, else a
// short poll of waitpid), collecting its output meanwhile when it has a pipe.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int& status, bool& done, int outputFd,
               std::string* output, std::size_t room) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool outputOpen = outputFd >= 0;
    for (;;) {
        if (outputOpen) {
            outputOpen = Drain(outputFd, *output, room);
        }
        if (!Reap(pid, false, status, done)) {
            if (pidfd >= 0) {
                ::close(pidfd);
            }
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (done || left <= 0) {
            break;
        }
        pollfd fds[2];
        nfds_t count = 0;
        if (pidfd >= 0) {
            fds[count++] = pollfd{pidfd, POLLIN, 0};
        }
        if (outputOpen) {
            fds[count++] = pollfd{outputFd, POLLIN, 0};
        }
        const int wait = pidfd >= 0 ? static_cast<int>(std::min<long long>(left, 1000))
                                    : static_cast<int>(std::min<long long>(left, 10));
        ::poll(fds, count, wait);
    }
    if (outputOpen && done) {
        Drain(outputFd, *output, room);  // what it wrote just before it ended
    }
    if (pidfd >= 0) {
        ::close(pidfd);
    }
    return true;
}

// Starts argv[0] in `folder` with input and error output (and output, unless outputFd is given)
// on /dev/null: in a process group of its own, or with `newSession` in a session of its own.
// 0 or the error number.
int Spawn(const std::vector<std::string>& argv, const std::filesystem::path& folder, int outputFd,
          bool newSession, pid_t& pid) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd = 0; fd <= 2; ++fd) {
        if (fd == 1 && outputFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    if (newSession) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    } else {
        // Its own process group, so a time-out ends whatever it started too.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

ProcessResult Run(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                  std::chrono::milliseconds limit, std::string* output, std::size_t maxOutput) {
    ProcessResult result;
    if (argv.empty()) {
        result.error = "no program";
        return result;
    }
    int pipeFds[2] = {-1, -1};
    if (output != nullptr) {
        // Only our end waits for nothing: a child writing to a non-blocking pipe would fail.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0 || ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK) != 0) {
            result.error = std::string("pipe: ") + std::strerror(errno);
            for (const int fd : pipeFds) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            return result;
        }
    }
    pid_t pid = -1;
    const int spawned = Spawn(argv, folder, pipeFds[1], false, pid);
    if (pipeFds[1] >= 0) {
        ::close(pipeFds[1]);
    }
    if (spawned != 0) {
        if (pipeFds[0] >= 0) {
            ::close(pipeFds[0]);
        }
        result.error = argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    int status = 0;
    bool done = false;
    const bool waited = WaitUntil(pid, Clock::now() + limit, status, done, pipeFds[0], output, maxOutput);
    if (pipeFds[0] >= 0) {
        ::close(pipeFds[0]);
    }
    if (!waited) {
        result.end = ProcessResult::End::WaitFailed;
        result.error = std::string("waitpid: ") + std::strerror(errno);
        return result;
    }
    if (!done) {
        ::kill(-pid, SIGKILL);
        Reap(pid, true, status, done);
        result.end = ProcessResult::End::TimedOut;
        result.error = "still running after " + std::to_string(limit.count()) + " ms";
        return result;
    }
    result.end = ProcessResult::End::Exited;
    result.exitCode = StatusToExitCode(status);
    return result;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                         std::chrono::milliseconds limit) {
    return Run(argv, folder, limit, nullptr, 0);
}

ProcessResult RunProcessCapture(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                                std::chrono::milliseconds limit, std::size_t maxOutput, std::string& output) {
    output.clear();
    return Run(argv, folder, limit, &output, maxOutput);
}

int StartDetached(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                  std::string& error) {
    if (argv.empty()) {
        error = "no program";
        return -1;
    }
    pid_t pid = -1;
    const int spawned = Spawn(argv, folder, -1, true, pid);
    if (spawned != 0) {
        error = argv[0] + ": " + std::strerror(spawned);
        return -1;
    }
    return pid;
}

}  // namespace tambo::base
