#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "base/clock.h"
#include "base/logging.h"
#include "base/settings.h"
#include "devicelink/device_link.h"
#include "emulator/emulator.h"
#include "temp_dir.h"

namespace tambo::devicelink {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;  // generous bound for what should happen at once

// Opens and closes of one device path, so a test can tell each open attempt of the driver.
class PathWatch {
  public:
    explicit PathWatch(const std::string& path) {
        m_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_fd < 0 || ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
            throw std::runtime_error("cannot watch " + path);
        }
    }
    ~PathWatch() { ::close(m_fd); }
    PathWatch(const PathWatch&) = delete;
    PathWatch& operator=(const PathWatch&) = delete;

    // Waits for the next event of the mask; false when none came in time.
    bool WaitFor(uint32_t mask, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            alignas(inotify_event) char buffer[sizeof(inotify_event) * 16];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                m_seen |= event->mask;
            }
            if ((m_seen & mask) != 0) {
                m_seen &= ~mask;
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                return false;
            }
            pollfd p{m_fd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }

  private:
    int m_fd = -1;
    uint32_t m_seen = 0;
};

class ConfiguredPortTest : public ::testing::Test {
  protected:
    ConfiguredPortTest()
        : log(dir.Path(), clock),
          settings(log, dir.Path(), base::DataProtector(), [](const char*) { return std::string(); }),
          link(settings, log) {}

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(emu.Start(error)) << error;
        ASSERT_TRUE(settings.Init(error)) << error;
        settings.Get(base::keys::kSerialComPort).SetValue(emu.PortPath());
    }

    testing::TempDir dir;
    base::SystemClock clock;
    base::Logger log;
    base::Settings settings;
    DeviceLink link;
    emulator::Emulator emu;
};

TEST_F(ConfiguredPortTest, OpensThePortAndSpeedOfTheSettings) {
    struct Case {
        const char* name;
        const char* port;  // nullptr: the emulator's
        const char* speed;
        int code;
        std::string error;  // empty: the connection error text of the port for the code
    } cases[] = {
        {"configured", nullptr, "115200", 0, ""},
        {"other speed", nullptr, "9600", 0, ""},
        {"speed is a word", nullptr, "fast", 87, "'fast' is not a valid integer value"},
        {"speed is empty", nullptr, "", 87, "'' is not a valid integer value"},
        {"speed with a unit", nullptr, "115200bps", 87, "'115200bps' is not a valid integer value"},
        {"not configured", "-1", "115200", 2, ""},
        {"missing device", "/dev/tambo-no-such-port", "115200", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string portName = c.port != nullptr ? c.port : emu.PortPath();
        settings.Get(base::keys::kSerialComPort).SetValue(portName);
        settings.Get(base::keys::kSerialComSpeed).SetValue(c.speed);
        Tserial port;
        int code = -1;
        std::string error;
        const bool ok = link.OpenConfiguredPort(port, 1, code, error);
        EXPECT_EQ(ok, c.code == 0) << error;
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(port.IsOpen(), ok);
        if (ok) {
            EXPECT_EQ(port.PortName(), portName);
            EXPECT_EQ(std::to_string(port.BaudRate()), c.speed);
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error, c.error.empty() ? ConnectionErrorText(portName, c.code) : c.error);
        }
    }
}

// A port another program holds: one attempt fails with the busy text; a second attempt, made
// after the first one failed, gets the port once it is let go.
TEST_F(ConfiguredPortTest, SecondAttemptOnlyWhenAsked) {
    for (const int attempts : {1, 2}) {
        SCOPED_TRACE(attempts);
        // Held the way Tserial holds a port, without TIOCEXCL, so the attempt opens the device
        // (and shows in the watch) whoever runs the test.
        const int other = ::open(emu.PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        PathWatch watch(emu.PortPath());
        Tserial port;
        int code = -1;
        std::string error;
        auto opening = std::async(std::launch::async,
                                  [&] { return link.OpenConfiguredPort(port, attempts, code, error); });
        ASSERT_TRUE(watch.WaitFor(IN_CLOSE, kPatience)) << "the first attempt did not fail";
        ::close(other);
        ASSERT_EQ(opening.wait_for(kPatience), std::future_status::ready);
        if (attempts == 1) {
            EXPECT_FALSE(opening.get());
            EXPECT_EQ(code, 5);
            EXPECT_EQ(error, ConnectionErrorText(emu.PortPath(), 5));
            EXPECT_FALSE(port.IsOpen());
        } else {
            EXPECT_TRUE(opening.get()) << error;
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(port.IsOpen());
        }
    }
}

// A speed that is no number: nothing reaches the register, the command counts as refused.
TEST_F(ConfiguredPortTest, CommandOnConfiguredPortSendsNothingWithoutAValidSpeed) {
    settings.Get(base::keys::kSerialComSpeed).SetValue("fast");
    std::string error;
    ComandaDatecs* command = link.Commands().CommandWithCommandCode(90, error);
    ASSERT_NE(command, nullptr) << error;
    command->Reset();
    ASSERT_TRUE(command->AssignInputs("1", error)) << error;
    EXPECT_FALSE(link.ExecuteCommandOnConfiguredPort(*command, nullptr, error));
    EXPECT_EQ(error, "'fast' is not a valid integer value");
    EXPECT_EQ(command->LastOutcome, ExchangeOutcome::Refused);
    EXPECT_TRUE(emu.Received().empty());

    settings.Get(base::keys::kSerialComSpeed).SetValue("115200");
    EXPECT_TRUE(link.ExecuteCommandOnConfiguredPort(*command, nullptr, error)) << error;
    const auto frames = emu.Received();
    ASSERT_EQ(frames.size(), 2u) << "the new link's sync, then the command";
    EXPECT_EQ(frames[0].command, 62);
    EXPECT_EQ(frames[1].command, 90);
}

}  // namespace
}  // namespace tambo::devicelink
