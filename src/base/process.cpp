#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Waits until the child ends or the deadline passes; a pidfd when the kernel has one, else a
// short poll of waitpid.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int& status, bool& done) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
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
        if (pidfd >= 0) {
            pollfd fd{pidfd, POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
        }
    }
    if (pidfd >= 0) {
        ::close(pidfd);
    }
    return true;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                         std::chrono::milliseconds limit) {
    ProcessResult result;
    if (argv.empty()) {
        result.error = "no program";
        return result;
    }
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
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Its own process group, so a time-out ends whatever it started too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        result.error = argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    int status = 0;
    bool done = false;
    if (!WaitUntil(pid, Clock::now() + limit, status, done)) {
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

}  // namespace tambo::base
