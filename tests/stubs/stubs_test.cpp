/*
 * Runs the two stub programs as real child processes and checks that they end by themselves with
 * exit code 0. RunProgram builds an environment and argument list, spawns the child in a given
 * folder and turns its end into a RunResult. The first test goes through argument and display
 * combinations, the second runs both programs at the same time in one folder.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

extern char** environ;

namespace {

using tambo::testing::TempDir;

struct RunResult {
    bool exited = false;
    int code = -1;
};

// Starts the program in the given folder, with or without a display, and waits for it; a
// program that is still running after the deadline is killed and reported as not exited.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
              bool withDisplay) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // rfind with position 0 matches only at the start of the entry, so WAYLAND_DISPLAY= needs
        // its own test and a name such as XDISPLAY= is kept.
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0) {
            env.push_back(entry);
        }
    }
    if (withDisplay) {
        env.push_back("DISPLAY=:99");
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // envp points into the strings of env, so env must not change from here until the spawn.
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The default result, not exited with code -1, makes a failed start fail the tests' checks.
    if (rc != 0) {
        return {};
    }
    // A pidfd becomes readable when the process ends, which lets poll wait with a deadline of
    // 10000 ms; waitpid has no timeout.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, 10000) == 1;
    ::close(pidfd);
    if (!ended) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult r;
    // A child that exits just after the deadline still counts as not exited, even if its code is
    // 0.
    r.exited = ended && WIFEXITED(status);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(Stubs, EndAtOnceWithExitCodeZeroAndTouchNothing) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        bool display;
    } cases[] = {
        {TAMBO_SAGA_PATH, {}, false},
        {TAMBO_SAGA_PATH, {"/some/file.txt", "--flag", "AUTO_START_REZIDENT"}, true},
        {TAMBO_CIEL_PATH, {}, true},
        {TAMBO_CIEL_PATH, {"x"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " args=" + std::to_string(c.args.size()) +
                     " display=" + std::to_string(c.display));
        // A fresh folder for each case, so a file left by one run can't fail the next.
        TempDir cwd;
        const RunResult r = RunProgram(c.program, c.args, cwd.Path(), c.display);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(std::filesystem::is_empty(cwd.Path())) << "a stub wrote a file";
    }
}

TEST(Stubs, TwoAtOnceDoNotInterfere) {
    TempDir cwd;
    RunResult a;
    RunResult b;
    std::thread other([&] { b = RunProgram(TAMBO_CIEL_PATH, {}, cwd.Path(), false); });
    a = RunProgram(TAMBO_SAGA_PATH, {}, cwd.Path(), false);
    // b is written by the other thread and may be read only after this join.
    other.join();
    EXPECT_TRUE(a.exited && b.exited);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(b.code, 0);
}

}  // namespace
