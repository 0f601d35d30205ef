/*
 * Runs Tserial against pseudo-terminals: the test holds the master side through Pty, while Tserial
 * opens the slave by its path like a real port. Bytes, hang-ups and suspended output are produced
 * on the test's side, and the outcome is read back as data, as a Windows-style error code from
 * Open, or as the text of a SerialError. Where a read has to be waiting already, it runs on a
 * second thread and the test goes on only once that thread sleeps in poll. The last tests need no
 * terminal: they check the connection error texts, their classification, and port listing over a
 * made-up device folder.
 */
#include "devicelink/tserial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "temp_dir.h"

namespace tambo::devicelink {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 10s;  // generous upper bound for things that should happen at once

// A pseudo-terminal: the test plays the register on the master side. A second slave descriptor
// stays open so the master keeps working while Tserial closes and reopens the slave, and so the
// test can look at the line settings Tserial applied.
class Pty {
  public:
    // The order is fixed: grantpt, then unlockpt, and only then can the slave be opened. With
    // unlock false it stops once the path is known, so there is no holder and any open of the
    // slave is refused.
    explicit Pty(bool unlock = true) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        char name[128] = {};
        if (::ptsname_r(m_master, name, sizeof name) != 0) {
            throw std::runtime_error("ptsname failed");
        }
        m_slavePath = name;
        if (!unlock) {
            return;
        }
        if (::unlockpt(m_master) != 0) {
            throw std::runtime_error("unlockpt failed");
        }
        // O_NOCTTY keeps the slave from becoming the controlling terminal of the test process.
        m_holder = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Settings belong to the terminal and not to a descriptor, so making it raw through the
        // holder covers the whole line. A fresh pseudo-terminal would otherwise echo input and
        // hold it back until a newline.
        termios tio{};
        if (m_holder < 0 || ::tcgetattr(m_holder, &tio) != 0) {
            throw std::runtime_error("cannot open the slave");
        }
        ::cfmakeraw(&tio);
        ::tcsetattr(m_holder, TCSANOW, &tio);
    }
    ~Pty() {
        CloseMaster();
        if (m_holder >= 0) {
            ::close(m_holder);
        }
    }
    // A copy would close the same descriptors a second time.
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& SlavePath() const { return m_slavePath; }
    int Holder() const { return m_holder; }

    // Plays the unplugged device: closing the master hangs up the slave. Resetting to -1 lets the
    // destructor call this again without closing a descriptor number that may have been reused.
    void CloseMaster() {
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

    // One write may take only part of the bytes, so the loop continues from where it stopped. It
    // blocks while the slave's input queue is full, so large amounts need a reader running at the
    // same time.
    void MasterWrite(std::string_view bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                throw std::runtime_error("master write failed");
            }
            done += static_cast<size_t>(n);
        }
    }

    // Whatever the master receives until count bytes are there or the limit passes.
    std::string MasterRead(size_t count, std::chrono::milliseconds limit = kPatience) const {
        // May return fewer bytes than asked for, without an error, when the limit passes or the
        // read fails. Callers notice by comparing the result.
        std::string out;
        const auto deadline = Clock::now() + limit;
        while (out.size() < count && Clock::now() < deadline) {
            pollfd pfd{m_master, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The cast to milliseconds rounds down, so with 0.4 ms left poll would get 0 and the
            // loop would spin; adding 1 makes it sleep. The lower bound of 0 matters because poll
            // takes a negative time-out as no limit.
            if (::poll(&pfd, 1, static_cast<int>(std::max<long long>(left.count(), 0) + 1)) <= 0) {
                continue;
            }
            char buffer[4096];
            // Asks for no more than is still missing, so later bytes stay queued for the next
            // MasterRead.
            const ssize_t n = ::read(m_master, buffer, std::min(sizeof buffer, count - out.size()));
            if (n <= 0) {
                break;
            }
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }

    // Counts the slave's unread input without consuming it. A failed ioctl leaves -1, which
    // matches no expected count.
    int HolderQueued() const {
        int count = -1;
        ::ioctl(m_holder, FIONREAD, &count);
        return count;
    }

    // Exclusive mode is a property of the terminal, so the flag Tserial sets on its own descriptor
    // is visible through the holder.
    bool ExclusiveFlag() const {
        int flag = -1;
        EXPECT_EQ(::ioctl(m_holder, TIOCGEXCL, &flag), 0);
        return flag != 0;
    }

  private:
    int m_master = -1;
    int m_holder = -1;
    std::string m_slavePath;
};

// The condition is tested before the clock, so it is evaluated at least once even with a limit of
// zero.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The SerialError text an action raises, or "" when it raises none.
std::string SerialErrorOf(const std::function<void()>& action) {
    // Only SerialError is turned into text; any other exception passes through and fails the test.
    try {
        action();
    } catch (const SerialError& e) {
        return e.what();
    }
    return "";
}

// Covers the values a line in cooked mode would change or swallow, such as 0x03, 0x0D, 0x11 and
// 0x13, as well as zero and everything above 0x7F.
std::string AllByteValues() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    return bytes;
}

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // Without the i / 251 term the sequence would repeat every 256 bytes, and a lost or
        // doubled block could go unnoticed. With it, index 0 gives 0 but index 256 gives 1793 &
        // 0xFF = 1.
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

// True once the thread sleeps inside poll: then a wake-up can only come from what the test does.
bool ThreadBlockedInPoll(pid_t tid) {
    // For a sleeping thread the file starts with the system call number; for a running one it
    // holds a word, so the extraction fails and the answer is false.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(in >> number)) {
        return false;
    }
#ifdef SYS_poll
    if (number == SYS_poll) {
        return true;
    }
#endif
    // Some architectures have no poll system call and the C library uses ppoll instead, which is
    // why both numbers are accepted and the first one is conditional.
    return number == SYS_ppoll;
}

// A ReadOneByte on its own thread; the test waits until it is really waiting.
class BackgroundRead {
  public:
    // The thread keeps a reference to port, so the Tserial must outlive this object.
    BackgroundRead(Tserial& port, int timeoutMs) {
        m_future = std::async(std::launch::async, [this, &port, timeoutMs] {
            // The kernel's thread id is needed here, because /proc names its task folders by it;
            // std::thread::id would not do.
            m_tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
            return SerialErrorOf([&] { port.ReadOneByte(timeoutMs); });
        });
    }
    bool WaitUntilBlocked() {
        // An id of 0 means the thread has not started yet, so there is no folder to look at.
        return WaitUntil([&] { return m_tid.load() != 0 && ThreadBlockedInPoll(m_tid.load()); });
    }
    // The error text, or "(still waiting)" when the read did not end within the limit.
    std::string Result(std::chrono::milliseconds limit) {
        if (m_future.wait_for(limit) != std::future_status::ready) {
            return "(still waiting)";
        }
        // The future can be emptied only once, so Result must not be called again after it has
        // returned the read's outcome.
        return m_future.get();
    }

  private:
    // Declared before m_future and so destroyed after it. The destructor of a future from
    // std::async waits for its thread, which still writes to this member.
    std::atomic<pid_t> m_tid = 0;
    std::future<std::string> m_future;
};

// portName is a function because several names lie inside the temporary folder, which exists only
// once the test runs. expectedCode is a Windows error number, not an errno.
struct OpenFailureCase {
    std::string label;
    std::function<std::string(const testing::TempDir&)> portName;
    int baud;
    int parity;
    int expectedCode;
};

TEST(TserialOpen, FailuresGiveWindowsCodesAndLeaveThePortClosed) {
    const testing::TempDir dir;
    // An ordinary file can be opened, so this case gets past the open itself and has to be refused
    // for not being a terminal.
    testing::WriteBytes(dir / "plain-file", "x");
    const std::vector<OpenFailureCase> cases = {
        {"empty name", [](auto&) { return std::string(); }, 9600, 0, 16},
        {"blank name", [](auto&) { return std::string("   "); }, 9600, 0, 16},
        {"tab and blanks", [](auto&) { return std::string(" \t "); }, 9600, 0, 16},
        {"missing device", [](auto& d) { return (d / "ttyUSB9").string(); }, 9600, 0, 2},
        {"folder", [](auto& d) { return d.Path().string(); }, 9600, 0, base::WindowsErrorCode(EISDIR)},
        {"not a terminal", [](auto& d) { return (d / "plain-file").string(); }, 9600, 0,
         base::WindowsErrorCode(ENOTTY)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Tserial port;
        const std::string name = c.portName(dir);
        EXPECT_EQ(port.Open(name, c.baud, c.parity), c.expectedCode);
        EXPECT_FALSE(port.IsOpen());
        // The name is kept even after a failure, blank names included.
        EXPECT_EQ(port.PortName(), name);
        // A blank name stores neither speed nor parity.
        EXPECT_EQ(port.BaudRate(), c.expectedCode == 16 ? 0 : c.baud);
    }
}

TEST(TserialOpen, MissingPortTextNamesThePort) {
    const testing::TempDir dir;
    const std::string name = (dir / "ttyACM7").string();
    Tserial port;
    const int code = port.Open(name, 115200, 0);
    ASSERT_EQ(code, 2);
    const std::string text = ConnectionErrorText(name, code);
    EXPECT_NE(text.find(name), std::string::npos) << text;
    EXPECT_NE(text.find("Port inexistent, casa nu este vazuta de Windows, posibil deconectata."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("#2#"), std::string::npos) << text;
    // This 2 is a connection state and not the error code: code 5 is classified as 2 as well.
    EXPECT_EQ(ClassifyConnectionError(text), 2);
}

TEST(TserialOpen, UnusableDeviceGivesCode31) {
    // A pseudo-terminal slave that was never unlocked exists but refuses to open with EIO, as a
    // USB adapter that is present but not working does.
    Pty locked(false);
    Tserial port;
    const int code = port.Open(locked.SlavePath(), 9600, 0);
    EXPECT_EQ(code, 31);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(ClassifyConnectionError(ConnectionErrorText(locked.SlavePath(), code)), 3);
}

TEST(TserialOpen, InvalidLineSettingsFailAndReleaseThePort) {
    Pty pty;
    // 12345 is not a standard speed, and zero and negative speeds are refused too. Parity accepts
    // 0 to 2, so 3 and -1 lie just outside the range.
    const struct {
        int baud;
        int parity;
    } cases[] = {{12345, 0}, {0, 0}, {-9600, 0}, {9600, 3}, {9600, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " baud, parity " + std::to_string(c.parity));
        Tserial bad;
        EXPECT_EQ(bad.Open(pty.SlavePath(), c.baud, c.parity), base::WindowsErrorCode(EINVAL));
        EXPECT_FALSE(bad.IsOpen());
        EXPECT_FALSE(pty.ExclusiveFlag());
        // The failed object is still alive here, so this open succeeds only if Open itself gave up
        // the lock and did not leave that to the destructor.
        Tserial good;
        EXPECT_EQ(good.Open(pty.SlavePath(), 9600, 0), 0);
    }
}

TEST(TserialOpen, AppliesRawLineSettings) {
    Pty pty;
    // Parity 0 means none, 1 odd and 2 even.
    const struct {
        int baud;
        speed_t speed;
        int parity;
        bool parityOn;
        bool odd;
    } cases[] = {
        {9600, B9600, 0, false, false},
        {19200, B19200, 1, true, true},
        {115200, B115200, 2, true, false},
        {4800, B4800, 0, false, false},
    };
    // One object for all cases: Open must close its own previous handle, or its lock would make
    // the next Open fail with 5.
    Tserial port;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " parity " + std::to_string(c.parity));
        ASSERT_EQ(port.Open(pty.SlavePath(), c.baud, c.parity), 0);
        EXPECT_TRUE(port.IsOpen());
        EXPECT_EQ(port.BaudRate(), c.baud);
        termios tio{};
        ASSERT_EQ(::tcgetattr(pty.Holder(), &tio), 0);
        EXPECT_EQ(::cfgetospeed(&tio), c.speed);
        EXPECT_EQ(::cfgetispeed(&tio), c.speed);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        // One stop bit and no hardware flow control.
        EXPECT_EQ(tio.c_cflag & (CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        // Software flow control would swallow 0x11 and 0x13, the CR and LF options would rewrite
        // line ends, and ISTRIP would cut off bit 7; binary data needs them all off.
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        // A pseudo-terminal always clears PARENB itself; PARODD and INPCK show what was asked.
        EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ((tio.c_iflag & INPCK) != 0, c.parityOn);
    }
}

TEST(TserialOpen, SecondOpenOfTheSamePortIsBusy) {
    // Holds for root too (the tests run as root): flock binds root, TIOCEXCL alone does not.
    Pty pty;
    Tserial first;
    ASSERT_EQ(first.Open(pty.SlavePath(), 9600, 0), 0);
    EXPECT_TRUE(pty.ExclusiveFlag());

    Tserial second;
    const int code = second.Open(pty.SlavePath(), 9600, 0);
    EXPECT_EQ(code, 5);
    EXPECT_FALSE(second.IsOpen());
    const std::string text = ConnectionErrorText(pty.SlavePath(), code);
    EXPECT_NE(text.find("Port ocupat de alta aplicatie."), std::string::npos) << text;
    EXPECT_NE(text.find("#5#"), std::string::npos) << text;

    // The refused open neither closed nor unlocked the owner's line.
    EXPECT_TRUE(pty.ExclusiveFlag());
    // Real traffic shows that the first descriptor still works, which the flag alone would not
    // prove.
    first.Write("still mine");
    EXPECT_EQ(pty.MasterRead(10), "still mine");

    first.Close();
    EXPECT_FALSE(first.IsOpen());
    EXPECT_FALSE(pty.ExclusiveFlag());
    // The object that was refused can be used again once the owner has closed; nothing of the
    // failed attempt stays behind.
    EXPECT_EQ(second.Open(pty.SlavePath(), 9600, 0), 0);
}

TEST(TserialOpen, PurgesInputThatArrivedBeforeTheOpen) {
    Pty pty;
    pty.MasterWrite("stale");
    // Without this wait the bytes might reach the slave only after the open had purged its input,
    // and the test would fail by chance.
    ASSERT_TRUE(WaitUntil([&] { return pty.HolderQueued() == 5; }));
    Tserial port;
    ASSERT_EQ(port.Open(pty.SlavePath(), 9600, 0), 0);
    EXPECT_EQ(port.BytesWaiting(), 0);
    // A time-out of 0 does not wait, so this shows at once that there is nothing to deliver.
    EXPECT_EQ(SerialErrorOf([&] { port.ReadOneByte(0); }), "Timeout");
}

TEST(TserialIo, WrittenBytesArriveUnchanged) {
    Pty pty;
    Tserial port;
    ASSERT_EQ(port.Open(pty.SlavePath(), 115200, 0), 0);
    const std::string bytes = AllByteValues();
    port.Write(bytes);
    // The single-character overload must keep its place behind the string written before it.
    port.Write('\x05');
    EXPECT_EQ(pty.MasterRead(bytes.size() + 1), bytes + '\x05');
}

TEST(TserialIo, ReadsSeveralBytesThenOneByOne) {
    Pty pty;
    Tserial port;
    ASSERT_EQ(port.Open(pty.SlavePath(), 115200, 0), 0);
    const std::string bytes = AllByteValues();
    pty.MasterWrite(bytes);
    ASSERT_TRUE(WaitUntil([&] { return port.BytesWaiting() == static_cast<int>(bytes.size()); }));

    char head[10] = {};
    // Takes 10 of the 256 waiting bytes and leaves 246. The single reads below must continue at
    // exactly the eleventh.
    ASSERT_EQ(port.Read(head, sizeof head), static_cast<int>(sizeof head));
    EXPECT_EQ(std::string(head, sizeof head), bytes.substr(0, sizeof head));
    EXPECT_EQ(port.BytesWaiting(), static_cast<int>(bytes.size() - sizeof head));

    std::string rest;
    for (size_t i = sizeof head; i < bytes.size(); ++i) {
        rest.push_back(port.ReadOneByte(1000));
    }
    EXPECT_EQ(rest, bytes.substr(sizeof head));
    EXPECT_EQ(port.BytesWaiting(), 0);
    // With nothing waiting, Read returns 0 at once, whereas ReadOneByte would raise a time-out.
    EXPECT_EQ(port.Read(head, sizeof head), 0);
}

TEST(TserialIo, LargeTransfersInBothDirections) {
    Pty pty;
    Tserial port;
    ASSERT_EQ(port.Open(pty.SlavePath(), 115200, 0), 0);

    // Far more than the kernel buffers hold, so Write has to wait for room.
    const std::string outgoing = Pattern(256 * 1024);
    // The reader has to run alongside: with nobody emptying the line, Write would run out of room
    // and end in its time-out.
    auto drained = std::async(std::launch::async, [&] { return pty.MasterRead(outgoing.size()); });
    port.Write(outgoing);
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 256 KiB.
    EXPECT_TRUE(drained.get() == outgoing);

    // More than the receive buffer, so it is refilled many times.
    const std::string incoming = Pattern(40 * 1024 + 17);
    // On its own thread because MasterWrite blocks until the loop below has made room.
    auto fed = std::async(std::launch::async, [&] { pty.MasterWrite(incoming); });
    std::string received;
    for (size_t i = 0; i < incoming.size(); ++i) {
        received.push_back(port.ReadOneByte(5000));
    }
    // Rethrows an exception raised while feeding, which would otherwise be lost.
    fed.get();
    EXPECT_TRUE(received == incoming);
}

TEST(TserialRead, TimesOutWithoutData) {
    Pty pty;
    // A closed port must wait out the full time as well, so a caller that polls it does not turn
    // into a busy loop.
    const struct {
        bool open;
        int timeoutMs;
    } cases[] = {{true, 0}, {true, 40}, {true, 150}, {false, 0}, {false, 40}, {false, 150}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.open ? "open" : "closed") + " port, " + std::to_string(c.timeoutMs) +
                     " ms");
        Tserial port;
        if (c.open) {
            ASSERT_EQ(port.Open(pty.SlavePath(), 9600, 0), 0);
        }
        const auto start = Clock::now();
        EXPECT_EQ(SerialErrorOf([&] { port.ReadOneByte(c.timeoutMs); }), "Timeout");
        const auto elapsed = Clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(c.timeoutMs));
        EXPECT_LT(elapsed, std::chrono::milliseconds(c.timeoutMs) + 2s);
    }
}

TEST(TserialRead, WaitingReadReturnsTheByteWhenItArrives) {
    Pty pty;
    Tserial port;
    ASSERT_EQ(port.Open(pty.SlavePath(), 9600, 0), 0);
    // The byte may arrive before or after the read starts to wait; both must work. The 60 s
    // time-out is longer than kPatience, so running out of time cannot pass for success.
    auto reader = std::async(std::launch::async, [&] { return port.ReadOneByte(60000); });
    pty.MasterWrite("\x06");
    ASSERT_EQ(reader.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(reader.get(), '\x06');
}

TEST(TserialCancel, WakesAWaitingReadAndFailsEveryLaterRead) {
    Pty pty;
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "open port" : "closed port");
        Tserial port;
        if (open) {
            ASSERT_EQ(port.Open(pty.SlavePath(), 9600, 0), 0);
        }
        BackgroundRead read(port, 60000);
        // Cancelling earlier would only test a read that starts out cancelled, not the wake-up of
        // one that is asleep.
        ASSERT_TRUE(read.WaitUntilBlocked());
        const auto cancelledAt = Clock::now();
        port.Cancel();
        // Far below the read's own 60 s time-out: the wake-up is the cancel, not a poll interval.
        EXPECT_EQ(read.Result(kPatience), "Read cancelled");
        EXPECT_LT(Clock::now() - cancelledAt, 2s);

        // A byte is made ready on purpose: after Cancel the reads must fail even though data is
        // waiting, while BytesWaiting still counts it.
        if (open) {
            pty.MasterWrite("x");
            ASSERT_TRUE(WaitUntil([&] { return port.BytesWaiting() == 1; }));
        }
        const auto start = Clock::now();
        EXPECT_EQ(SerialErrorOf([&] { port.ReadOneByte(60000); }), "Read cancelled");
        char byte = 0;
        EXPECT_EQ(SerialErrorOf([&] { port.Read(&byte, 1); }), "Read cancelled");
        EXPECT_EQ(SerialErrorOf([&] { port.ReadOneByte(60000); }), "Read cancelled");
        EXPECT_LT(Clock::now() - start, 2s);
    }
}

TEST(TserialClosed, WritesNothingAndReadsNothing) {
    Pty pty;
    Tserial port;
    ASSERT_EQ(port.Open(pty.SlavePath(), 9600, 0), 0);
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    // Closing a closed port must do nothing.
    port.Close();

    // On a closed port Write drops the bytes without an error, so callers cannot tell from it that
    // nothing was sent.
    EXPECT_EQ(SerialErrorOf([&] { port.Write("lost"); }), "");
    EXPECT_EQ(port.BytesWaiting(), 0);
    char buffer[4] = {};
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(SerialErrorOf([&] { port.DiscardInput(); }), "");

    // Anything the closed port had written would come before this marker.
    ASSERT_EQ(::write(pty.Holder(), "!", 1), 1);
    EXPECT_EQ(pty.MasterRead(1), "!");
}

TEST(TserialDisconnect, VanishedDeviceIsReported) {
    Pty pty;
    Tserial port;
    ASSERT_EQ(port.Open(pty.SlavePath(), 9600, 0), 0);
    // Input still unread when the device goes must not hide the disconnect: the calls below report
    // the loss and do not return these bytes.
    pty.MasterWrite("lost with the device");
    pty.CloseMaster();

    const auto start = Clock::now();
    EXPECT_EQ(SerialErrorOf([&] { port.BytesWaiting(); }), "COM Error, disconnected");
    EXPECT_EQ(SerialErrorOf([&] { port.ReadOneByte(60000); }), "COM Error, disconnected");
    char buffer[4] = {};
    EXPECT_EQ(SerialErrorOf([&] { port.Read(buffer, sizeof buffer); }), "COM Error, disconnected");
    EXPECT_EQ(SerialErrorOf([&] { port.DiscardInput(); }), "COM Error, disconnected");
    // Write has no disconnect text of its own and reports the lost device as a time-out.
    EXPECT_EQ(SerialErrorOf([&] { port.Write("x"); }), "Write Timeout");
    EXPECT_LT(Clock::now() - start, 2s);

    port.Close();
    EXPECT_FALSE(port.IsOpen());
}

TEST(TserialDisconnect, WakesAWaitingRead) {
    Pty pty;
    Tserial port;
    ASSERT_EQ(port.Open(pty.SlavePath(), 9600, 0), 0);
    BackgroundRead read(port, 60000);
    ASSERT_TRUE(read.WaitUntilBlocked());
    // The hang-up itself has to end the poll; the read's own 60 s are far beyond the limit given
    // to Result.
    pty.CloseMaster();
    EXPECT_EQ(read.Result(kPatience), "COM Error, disconnected");
}

TEST(TserialWrite, TimesOutWhenTheLineTakesNothing) {
    Pty pty;
    Tserial port;
    ASSERT_EQ(port.Open(pty.SlavePath(), 9600, 0), 0);
    // Suspended output: the kernel accepts no byte, as a port stuck behind a dead adapter.
    ASSERT_EQ(::tcflow(pty.Holder(), TCOOFF), 0);
    const auto start = Clock::now();
    EXPECT_EQ(SerialErrorOf([&] { port.Write("x"); }), "Write Timeout");
    const auto elapsed = Clock::now() - start;
    // Write keeps trying for at least a second before it gives up.
    EXPECT_GE(elapsed, 1000ms);
    EXPECT_LT(elapsed, 1000ms + kPatience);

    ASSERT_EQ(::tcflow(pty.Holder(), TCOON), 0);
    port.Write("y");
    // Getting "y" as the first byte also shows that the timed-out "x" was not left queued to go
    // out later.
    EXPECT_EQ(pty.MasterRead(1), "y");
}

TEST(TserialDiscard, DropsBufferedAndQueuedInput) {
    Pty pty;
    Tserial port;
    ASSERT_EQ(port.Open(pty.SlavePath(), 9600, 0), 0);
    pty.MasterWrite("abcdef");
    ASSERT_TRUE(WaitUntil([&] { return port.BytesWaiting() == 6; }));
    ASSERT_EQ(port.ReadOneByte(1000), 'a');  // the rest now sits in the receive buffer
    pty.MasterWrite("gh");
    // BytesWaiting adds both places: 5 bytes left in the receive buffer and 2 in the kernel's
    // queue.
    ASSERT_TRUE(WaitUntil([&] { return port.BytesWaiting() == 7; }));

    port.DiscardInput();
    EXPECT_EQ(port.BytesWaiting(), 0);
    // Input that arrives after the discard must come through, and as the first byte read.
    pty.MasterWrite("Z");
    EXPECT_EQ(port.ReadOneByte(5000), 'Z');
}

TEST(ConnectionErrorText, BuildsTheMessageOfAFailedOpen) {
    // Only codes 31, 2 and 5 add an explanation; others give just the number between # marks. The
    // port name goes in as it stands, even when empty or blank.
    const struct {
        std::string port;
        int code;
        std::string expected;
    } cases[] = {
        {"/dev/ttyUSB0", 31,
         "Eroare conectare port /dev/ttyUSB0. Portul este detectata dar USB nu poate fi utilizat. #31#"},
        {"/dev/ttyS1", 2,
         "Eroare conectare port /dev/ttyS1. Port inexistent, casa nu este vazuta de Windows, posibil "
         "deconectata. #2#"},
        {"COM3", 5, "Eroare conectare port COM3. Port ocupat de alta aplicatie. #5#"},
        {"", 16, "Eroare conectare port . #16#"},
        {"/dev/ttyACM0", 1013, "Eroare conectare port /dev/ttyACM0. #1013#"},
        {"  ", 16, "Eroare conectare port   . #16#"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConnectionErrorText(c.port, c.code), c.expected);
    }
}

TEST(ConnectionErrorClassify, OnlyCode31SelectsTheUsbState) {
    // The whole of "#31#" must occur, both marks included. "#131#" and "#310#" contain 31 but not
    // that sequence, and everything without it, the empty text too, gives 2.
    const struct {
        std::string text;
        int expected;
    } cases[] = {
        {ConnectionErrorText("/dev/ttyUSB0", 31), 3},
        {"prefix #31# suffix", 3},
        {"#31#", 3},
        {ConnectionErrorText("/dev/ttyUSB0", 2), 2},
        {ConnectionErrorText("/dev/ttyUSB0", 5), 2},
        {ConnectionErrorText("", 16), 2},
        {ConnectionErrorText("/dev/ttyUSB0", 1031), 2},
        {"#131#", 2},
        {"#310#", 2},
        {"31", 2},
        {"", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyConnectionError(c.text), c.expected) << c.text;
    }
}

TEST(PortList, SerialDevicesInNaturalOrder) {
    const testing::TempDir dir;
    namespace fs = std::filesystem;
    const auto hardware = dir / "devices";
    fs::create_directories(hardware / "00:05");
    fs::create_directories(hardware / "serial8250");
    // An empty device creates no device entry, "folder" creates a plain directory, and any other
    // value a link to that entry under hardware, as the kernel's own class folders do.
    const auto addTty = [&](const std::string& name, const std::string& device) {
        fs::create_directories(dir / "class" / name);
        if (device == "folder") {
            fs::create_directories(dir / "class" / name / "device");
        } else if (!device.empty()) {
            fs::create_directory_symlink(hardware / device, dir / "class" / name / "device");
        }
    };
    addTty("ttyS0", "");  // no hardware behind it
    addTty("ttyS1", "00:05");
    addTty("ttyS10", "00:05");
    addTty("ttyS4", "serial8250");  // placeholder UART the kernel always creates
    addTty("ttyUSB10", "folder");
    addTty("ttyUSB2", "folder");
    addTty("ttyACM0", "folder");
    addTty("rfcomm0", "folder");
    addTty("tty0", "folder");
    addTty("console", "folder");
    addTty("ttyprintk", "folder");
    addTty("ptmx", "");

    // Digits compare as numbers, so ttyUSB2 comes before ttyUSB10. tty0, console and ttyprintk are
    // left out although they have a device entry, so the name counts as well as the hardware.
    const std::vector<std::string> expected = {"/dev/rfcomm0", "/dev/ttyACM0", "/dev/ttyS1",
                                               "/dev/ttyS10",  "/dev/ttyUSB2", "/dev/ttyUSB10"};
    EXPECT_EQ(ListComPorts(dir / "class"), expected);
}

TEST(PortList, MissingFolderGivesNoPorts) {
    const testing::TempDir dir;
    // A missing class folder means no ports and must not raise an exception.
    EXPECT_TRUE(ListComPorts(dir / "absent").empty());
}

}  // namespace
}  // namespace tambo::devicelink
