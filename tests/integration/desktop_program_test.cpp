// The program itself started without --headless: with a display it opens its window (offscreen
// here), without one it runs headless and says so.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "child_process.h"
#include "loopback.h"
#include "temp_dir.h"
#include "wait.h"

namespace {

using namespace std::chrono_literals;
using tambo::testing::ChildProcess;

std::vector<std::string> Command(const tambo::testing::TempDir& dir) {
    return {TAMBO_DAISY_PATH,    "--emulator",  "--app-dir",
            dir.Path().string(), "--http-port", std::to_string(tambo::testing::FreeLoopbackPort())};
}

TEST(DesktopProgram, WithoutADisplayItRunsHeadlessAndSaysSo) {
    tambo::testing::TempDir dir;
    ChildProcess program(Command(dir), {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_TRUE(
        program.WaitForOutput("No display (DISPLAY and WAYLAND_DISPLAY are not set): running headless", 30s))
        << program.Output();
    // Nobody is there to press Start: the driver runs as in every headless start.
    EXPECT_TRUE(program.WaitForOutput("Scanning active", 60s)) << program.Output();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(30s), 0);
}

TEST(DesktopProgram, WithADisplayItOpensItsWindowAndASecondStartAsksItToShowItself) {
    tambo::testing::TempDir dir;
    const int port = tambo::testing::FreeLoopbackPort();
    const std::vector<std::string> command = {TAMBO_DAISY_PATH,    "--emulator",  "--app-dir",
                                              dir.Path().string(), "--http-port", std::to_string(port)};
    ChildProcess program(command, {"QT_QPA_PLATFORM=offscreen"});
    // Its HTTP server answers once the copy holds the folder and has started everything.
    ASSERT_TRUE(tambo::testing::WaitUntil(
        [&] {
            const int fd = tambo::testing::Connect(port);
            if (fd >= 0) {
                ::close(fd);
            }
            return fd >= 0;
        },
        60s));
    ChildProcess second(command, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(second.WaitForExit(30s), 0);
    EXPECT_NE(second.AllOutput(5s).find("asked it to show its window"), std::string::npos);
    EXPECT_EQ(program.Output().find("running headless"), std::string::npos) << program.Output();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(30s), 0) << program.Output();
}

TEST(DesktopProgram, TheStartUpBenchmarkHookReportsTheShownWindowAndLeaves) {
    tambo::testing::TempDir dir;
    ChildProcess program(Command(dir), {"QT_QPA_PLATFORM=offscreen", "TAMBO_QUIT_WHEN_SHOWN=1"});
    EXPECT_EQ(program.WaitForExit(60s), 0);
    EXPECT_NE(program.AllOutput(5s).find("window-shown-ns "), std::string::npos) << program.Output();
}

}  // namespace
