#include "config/usb_drawer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include "emulator/pseudo_terminal.h"
#include "settings_fixture.h"

namespace tambo::config {
namespace {

// The drawer's end of the line: the test reads what the driver wrote from the master side.
class UsbDrawerTest : public tambo::testing::SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        std::string error;
        ASSERT_TRUE(pty.Open(115200, error)) << error;
    }
    void Configure(bool usb, const std::string& port) {
        settings.Get(base::keys::kDrawerType).SetValue(usb ? "1" : "0");
        settings.Get(base::keys::kDrawerPort).SetValue(port);
    }
    // Everything the master can read within the wait.
    std::string Written(int waitMs) {
        std::string bytes;
        pollfd ready{pty.Master(), POLLIN, 0};
        while (::poll(&ready, 1, waitMs) > 0 && (ready.revents & POLLIN) != 0) {
            char buffer[64];
            const ssize_t n = ::read(pty.Master(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
            waitMs = 100;  // nothing more is expected: a short look for a second byte
        }
        return bytes;
    }
    speed_t LineSpeed() {
        const int fd = ::open(pty.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios tio{};
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::tcgetattr(fd, &tio), 0);
        ::close(fd);
        return ::cfgetospeed(&tio);
    }

    emulator::PseudoTerminal pty;
};

TEST_F(UsbDrawerTest, OpensWithOneByteAt9600) {
    Configure(true, pty.SlavePath());
    std::string error;
    ASSERT_TRUE(OpenUsbDrawer(settings, error)) << error;
    EXPECT_EQ(Written(5000), "#");
    EXPECT_EQ(LineSpeed(), B9600);
    // Closed again: the port is free for the next opening.
    ASSERT_TRUE(OpenUsbDrawer(settings, error)) << error;
    EXPECT_EQ(Written(5000), "#");
}

TEST_F(UsbDrawerTest, OffDoesNothing) {
    Configure(false, pty.SlavePath());
    std::string error;
    EXPECT_TRUE(OpenUsbDrawer(settings, error));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(Written(200), "");
    Configure(false, (dir / "ttyMissing").string());  // not even looked at
    EXPECT_TRUE(OpenUsbDrawer(settings, error));
}

TEST_F(UsbDrawerTest, OpenFailures) {
    tambo::testing::WriteBytes(dir / "plain-file", "x");
    struct Case {
        std::string port;
        std::string error;
        bool hold;  // another program has the port
    };
    const Case cases[] = {
        {(dir / "ttyMissing").string(), "Eroare Sertar: Port inexistent", false},
        {pty.SlavePath(), "Eroare Sertar: Port ocupat de alta aplicatie", true},
        {(dir / "plain-file").string(), "Eroare Sertar: ", false},  // no serial line at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        int holder = -1;
        if (c.hold) {
            holder = ::open(c.port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        Configure(true, c.port);
        std::string error;
        EXPECT_FALSE(OpenUsbDrawer(settings, error));
        EXPECT_EQ(error, c.error);
        if (holder >= 0) {
            ::close(holder);
        }
    }
    EXPECT_EQ(Written(200), "");
}

}  // namespace
}  // namespace tambo::config
