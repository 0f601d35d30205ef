/*
 * Drives a serial port through non-blocking POSIX calls, with poll() doing the waiting against a
 * fixed deadline. Open locks the device and sets up the line; received bytes then pass from the
 * kernel through one buffer in Impl to Read and ReadOneByte, and Write goes straight to the
 * descriptor. Cancel may come from another thread: it sets a flag that nothing clears and wakes
 * waits through an eventfd. Failures during transfer are thrown as SerialError, while Open returns
 * a code that the free functions turn into text and a class. The port list is read from the sysfs
 * folder and does not open a device.
 */
#include "tserial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>

#include "base/platform.h"
#include "base/text.h"

namespace tambo::devicelink {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kWriteTimeout[] = "Write Timeout";
constexpr char kDisconnected[] = "COM Error, disconnected";
constexpr char kCancelled[] = "Read cancelled";
constexpr char kTimeout[] = "Timeout";

// Large enough that one read() takes a whole answer, so a frame costs a few syscalls, not one per byte.
constexpr size_t kReceiveBufferSize = 4096;
// A write may take 1000 ms plus 1 ms per byte, so 200 bytes get 1200 ms.
constexpr int kWriteBaseMs = 1000;
constexpr int kWritePerByteMs = 1;
// Only used when no eventfd could be made: how often a wait looks at the cancel flag.
constexpr int kCancelCheckMs = 10;

struct BaudEntry {
    int rate;
    speed_t constant;
};

// termios takes the B constants, which need not equal the rate as a number, hence the pairs. A
// rate that is not listed makes Open fail with the code for EINVAL.
constexpr BaudEntry kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool BaudConstant(int rate, speed_t& constant) {
    for (const auto& entry : kBaudRates) {
        if (entry.rate == rate) {
            constant = entry.constant;
            return true;
        }
    }
    return false;
}

// Takes 0 for none, 1 for odd and 2 for even parity. The old bits are cleared first, because tio
// starts from whatever settings the device had before.
bool ApplyParity(termios& tio, int parity) {
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    switch (parity) {
        case 0:
            return true;
        case 1:
            tio.c_cflag |= PARENB | PARODD;
            tio.c_iflag |= INPCK;
            return true;
        case 2:
            tio.c_cflag |= PARENB;
            tio.c_iflag |= INPCK;
            return true;
        default:
            return false;
    }
}

// Milliseconds left until the deadline, rounded up so a wait never ends just short of it.
int RemainingMs(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // poll() takes an int, so a longer remainder is capped; the wait loops work out the rest again
    // from the deadline.
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// A negative timeout counts as zero, giving a deadline that is already due.
Clock::time_point DeadlineAfter(long long ms) {
    return Clock::now() + std::chrono::milliseconds(std::max(0LL, ms));
}

// Each sentence ends in a space because ConnectionErrorText appends "#code#" straight after it.
// Other codes add nothing.
std::string_view ConnectionSentence(int code) {
    switch (code) {
        case 31:
            return "Portul este detectata dar USB nu poate fi utilizat. ";
        case 2:
            return "Port inexistent, casa nu este vazuta de Windows, posibil deconectata. ";
        case 5:
            return "Port ocupat de alta aplicatie. ";
        default:
            return "";
    }
}

// Sort key that puts ttyUSB2 before ttyUSB10: the prefixes are equal and "2" is shorter than "10".
// Keeping the digits as text means that a long number cannot overflow.
struct NaturalKey {
    std::string prefix;
    std::string number;  // digits without leading zeros, compared by length first

    bool operator<(const NaturalKey& other) const {
        if (prefix != other.prefix) {
            return prefix < other.prefix;
        }
        if (number.size() != other.number.size()) {
            return number.size() < other.number.size();
        }
        return number < other.number;
    }
};

// Splits off the digits at the end of the name, so "ttyUSB007" becomes "ttyUSB" and "7".
NaturalKey KeyOf(const std::string& name) {
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') {
        --digits;
    }
    std::string number = name.substr(digits);
    // For a number of zeros only, find_first_not_of gives npos and min() cuts that to the length.
    // "ttyS0" therefore gets an empty number, which sorts before "1".
    number.erase(0, std::min(number.find_first_not_of('0'), number.size()));
    return {name.substr(0, digits), number};
}

bool IsSerialName(const std::string& name) {
    constexpr std::string_view kPrefixes[] = {"ttyS", "ttyUSB", "ttyACM", "rfcomm"};
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// Looks at the entry itself without following a link, so a link whose target is gone still counts
// as present. An error counts as absent.
bool EntryExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// The kernel creates ttyS0..ttyS31 whether or not a UART is there; those without hardware hang
// off the "serial8250" platform device instead of a PNP or PCI one.
bool IsPlaceholderUart(const std::string& name, const std::filesystem::path& device) {
    if (!name.starts_with("ttyS")) {
        return false;
    }
    // If the link cannot be read, the port is not treated as a placeholder and stays in the list.
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(device, ec);
    return !ec && target.filename() == "serial8250";
}

}  // namespace

// Owns both descriptors and the receive buffer. The bytes from rxHead up to rxTail have been
// received but not handed out, and rxHead never passes rxTail. CloseFd resets the port and the
// buffer but not the cancel flag, so a cancelled object stays cancelled after another Open.
struct Tserial::Impl {
    enum class Wait { kReadable, kCancelled, kTimedOut, kGone };

    int fd = -1;
    int cancelFd = -1;
    bool exclusive = false;  // TIOCEXCL set by us; it outlives our descriptor unless cleared
    std::atomic<bool> cancelled = false;
    std::array<char, kReceiveBufferSize> rx{};
    size_t rxHead = 0;
    size_t rxTail = 0;

    // Without an eventfd cancelFd stays -1, and WaitReadable then polls in short slices instead.
    Impl() { cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
    ~Impl() {
        CloseFd();
        if (cancelFd >= 0) {
            ::close(cancelFd);
        }
    }

    size_t Buffered() const { return rxTail - rxHead; }
    void DropBuffer() { rxHead = rxTail = 0; }

    void CloseFd() {
        if (fd < 0) {
            return;
        }
        // Has to happen before close(), since the ioctl needs the open descriptor.
        if (exclusive) {
            ::ioctl(fd, TIOCNXCL);
            exclusive = false;
        }
        ::close(fd);  // also releases the flock
        fd = -1;
        // Bytes from this port must not be read as input from the next one opened.
        DropBuffer();
    }

    void ThrowIfCancelled() const {
        if (cancelled.load(std::memory_order_acquire)) {
            throw SerialError(kCancelled);
        }
    }

    // Waits for the port (or, when closed, only for Cancel) until the deadline.
    Wait WaitReadable(Clock::time_point deadline) const {
        for (;;) {
            // Catches a Cancel that came before the wait. The second check after poll() lets
            // Cancel win over data that arrives at the same moment.
            if (cancelled.load(std::memory_order_acquire)) {
                return Wait::kCancelled;
            }
            pollfd fds[2] = {};
            nfds_t count = 0;
            // The port, when open, is always entry 0; the tests on fds[0] below depend on that.
            if (fd >= 0) {
                fds[count++] = {fd, POLLIN, 0};
            }
            if (cancelFd >= 0) {
                fds[count++] = {cancelFd, POLLIN, 0};
            }
            int waitMs = RemainingMs(deadline);
            if (cancelFd < 0) {
                waitMs = std::min(waitMs, kCancelCheckMs);
            }
            const int ready = ::poll(fds, count, waitMs);
            if (ready < 0) {
                // The next round works out the remaining time from the same deadline, so signals
                // cannot lengthen the wait.
                if (errno == EINTR) {
                    continue;
                }
                return fd >= 0 ? Wait::kGone : Wait::kTimedOut;
            }
            if (cancelled.load(std::memory_order_acquire)) {
                return Wait::kCancelled;
            }
            if (ready > 0 && fd >= 0) {
                // Tested before hang-up, because both can be reported together and the bytes that
                // came in before it should still be read.
                if (fds[0].revents & POLLIN) {
                    return Wait::kReadable;
                }
                if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                    return Wait::kGone;
                }
            }
            // The deadline is looked at only after a poll(), so even a zero timeout checks the
            // port once. A slice that ends early just goes round again.
            if (Clock::now() >= deadline) {
                return Wait::kTimedOut;
            }
        }
    }

    // One read() of whatever is there into the empty buffer. False when nothing was there.
    bool Fill() {
        // Anything still buffered is lost here, so callers come only once the buffer is used up or
        // its content is unwanted.
        DropBuffer();
        for (;;) {
            const ssize_t n = ::read(fd, rx.data(), rx.size());
            if (n > 0) {
                rxTail = static_cast<size_t>(n);
                return true;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // The descriptor is non-blocking, so EAGAIN means an empty line and not a failure.
            if (n < 0 && errno == EAGAIN) {
                return false;
            }
            // With VMIN 1 a tty reads 0 only once hung up; EIO when the other side closed.
            throw SerialError(kDisconnected);
        }
    }

    // Counts only what the kernel holds; bytes already moved into rx are not included.
    int KernelWaiting() const {
        int count = 0;
        if (::ioctl(fd, FIONREAD, &count) != 0) {
            throw SerialError(kDisconnected);
        }
        return count;
    }
};

Tserial::Tserial() : m_impl(std::make_unique<Impl>()) {}

// Defined here because the unique_ptr can delete Impl only where that type is complete.
Tserial::~Tserial() = default;

int Tserial::Open(const std::string& portName, int baudRate, int parity) {
    // Ends any earlier connection first, even when the new name then turns out to be blank.
    Close();
    m_portName = portName;
    if (base::Trim(portName).empty()) {
        return 16;
    }
    m_baudRate = baudRate;
    m_parity = parity;

    // O_NOCTTY keeps the device from becoming the controlling terminal, O_NONBLOCK keeps open()
    // from waiting for carrier, and O_CLOEXEC keeps started programs from inheriting the
    // descriptor and with it the lock.
    const int fd = ::open(portName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return base::WindowsErrorCode(errno);
    }
    // The lock is part of opening, as a second open of a port fails on Windows: a loser must not
    // go on to change or purge the line of the one holding it. flock also binds root, TIOCEXCL not.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Taken before close(), which may overwrite errno.
        const int code = base::WindowsErrorCode(errno);
        ::close(fd);
        return code;
    }
    // Stored only once the lock is held; from here on CloseFd does the cleaning up.
    m_impl->fd = fd;

    // Every step is tried; the last failure gives the code.
    int code = 0;
    // Reads errno, so it has to run before another call can change it. A success leaves an earlier
    // failure code standing.
    const auto check = [&code](int result) {
        if (result != 0) {
            code = base::WindowsErrorCode(errno);
        }
    };
    const int exclusive = ::ioctl(fd, TIOCEXCL);
    m_impl->exclusive = exclusive == 0;
    check(exclusive);

    termios tio{};
    const int got = ::tcgetattr(fd, &tio);
    check(got);
    // Without the current settings there is no valid base to change, so the line setup is skipped
    // and the failure code stands.
    if (got == 0) {
        ::cfmakeraw(&tio);
        tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS);
        // CLOCAL ignores the modem control lines, so a cable without carrier detect still works;
        // CREAD enables the receiver.
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNPAR);
        // VMIN 1 makes read() return 0 only on hang-up; O_NONBLOCK keeps it from waiting.
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        speed_t speed = B0;
        if (!BaudConstant(baudRate, speed) || !ApplyParity(tio, parity)) {
            code = base::WindowsErrorCode(EINVAL);
        } else {
            check(::cfsetispeed(&tio, speed));
            check(::cfsetospeed(&tio, speed));
            check(::tcsetattr(fd, TCSANOW, &tio));
        }
    }
    // Bytes left over from before this open would otherwise be taken for the first answer.
    check(::tcflush(fd, TCIOFLUSH));

    // A half configured port is not kept: closing it also gives the lock back.
    if (code != 0) {
        m_impl->CloseFd();
    }
    return code;
}

void Tserial::Close() {
    m_impl->CloseFd();
}

bool Tserial::IsOpen() const {
    return m_impl->fd >= 0;
}

void Tserial::Write(std::string_view bytes) {
    const int fd = m_impl->fd;
    if (fd < 0) {
        return;
    }
    // One deadline covers the whole call, however many partial writes it takes. Returning means
    // that the kernel has accepted the bytes, not that they have left the line.
    const auto deadline =
        DeadlineAfter(kWriteBaseMs + static_cast<long long>(bytes.size()) * kWritePerByteMs);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            // write() may take only part of the data; the next round continues after it.
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Other write errors, a lost device included, carry the same message as a timeout.
        if (n < 0 && errno != EAGAIN) {
            throw SerialError(kWriteTimeout);
        }
        // Reached only when the tty takes no more bytes, so a write that goes through at once
        // completes even after Cancel.
        m_impl->ThrowIfCancelled();
        pollfd fds[2] = {{fd, POLLOUT, 0}, {m_impl->cancelFd, POLLIN, 0}};
        const nfds_t count = m_impl->cancelFd >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Has to precede the test of ready, because a wake-up through the eventfd also makes ready
        // positive.
        m_impl->ThrowIfCancelled();
        if (ready <= 0 || (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            throw SerialError(kWriteTimeout);
        }
    }
}

int Tserial::BytesWaiting() {
    if (m_impl->fd < 0) {
        return 0;
    }
    // With 5 bytes left in rx and 3 in the kernel the result is 8.
    return static_cast<int>(m_impl->Buffered()) + m_impl->KernelWaiting();
}

int Tserial::Read(char* buffer, int count) {
    // Comes before the closed test, so a cancelled object throws even when the port is closed.
    m_impl->ThrowIfCancelled();
    if (m_impl->fd < 0 || count <= 0) {
        return 0;
    }
    Impl& impl = *m_impl;
    size_t wanted = static_cast<size_t>(count);
    const size_t fromBuffer = std::min(wanted, impl.Buffered());
    std::memcpy(buffer, impl.rx.data() + impl.rxHead, fromBuffer);
    impl.rxHead += fromBuffer;
    size_t got = fromBuffer;
    // Fill runs only after the buffer has been emptied. Asking for 10 with 4 buffered copies those
    // 4; if Fill then brings 20, 6 are taken and 14 stay for the next call. When nothing more is
    // there, the count returned is short.
    while (got < wanted && impl.Fill()) {
        const size_t take = std::min(wanted - got, impl.Buffered());
        std::memcpy(buffer + got, impl.rx.data() + impl.rxHead, take);
        impl.rxHead += take;
        got += take;
    }
    return static_cast<int>(got);
}

char Tserial::ReadOneByte(int timeoutMs) {
    Impl& impl = *m_impl;
    impl.ThrowIfCancelled();
    // Bytes from an earlier read() are served first, without a system call, and even with a zero
    // timeout.
    if (impl.Buffered() > 0) {
        return impl.rx[impl.rxHead++];
    }
    // Set once before the loop, so wake-ups without data do not extend the wait. On a closed port
    // only Cancel can end it early; otherwise it ends in "Timeout".
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        switch (impl.WaitReadable(deadline)) {
            case Impl::Wait::kCancelled:
                throw SerialError(kCancelled);
            case Impl::Wait::kTimedOut:
                throw SerialError(kTimeout);
            case Impl::Wait::kGone:
                throw SerialError(kDisconnected);
            case Impl::Wait::kReadable:
                if (impl.Fill()) {
                    return impl.rx[impl.rxHead++];
                }
                break;  // spurious wake-up: wait again
        }
    }
}

void Tserial::DiscardInput() {
    Impl& impl = *m_impl;
    if (impl.fd < 0) {
        return;
    }
    impl.DropBuffer();
    ::tcflush(impl.fd, TCIFLUSH);
    // Whatever arrived after the flush; bounded so a chattering line cannot keep us here.
    for (int left = impl.KernelWaiting(); left > 0 && impl.Fill();) {
        left -= static_cast<int>(impl.Buffered());
    }
    // Fill leaves the last bytes it read in rx, so they have to be dropped as well.
    impl.DropBuffer();
}

void Tserial::Cancel() {
    // The flag is set before the eventfd is written, so a thread woken by it always finds the
    // flag. The port descriptor is not touched here.
    m_impl->cancelled.store(true, std::memory_order_release);
    if (m_impl->cancelFd >= 0) {
        const uint64_t one = 1;
        // The counter stays non-zero (never read), so every later wait wakes at once too.
        [[maybe_unused]] const ssize_t n = ::write(m_impl->cancelFd, &one, sizeof one);
    }
}

bool Tserial::Cancelled() const {
    return m_impl->cancelled.load(std::memory_order_acquire);
}

// Code 5 on /dev/ttyUSB0 gives "Eroare conectare port /dev/ttyUSB0. Port ocupat de alta aplicatie.
// #5#". ClassifyConnectionError searches for that last mark, so its form must stay the same in
// both.
std::string ConnectionErrorText(const std::string& port, int code) {
    std::string text = "Eroare conectare port " + port + ". ";
    text += ConnectionSentence(code);
    text += "#" + std::to_string(code) + "#";
    return base::Trim(text);
}

int ClassifyConnectionError(std::string_view text) {
    // The marks on both sides keep codes such as 131 or 310 from matching.
    return text.find("#31#") != std::string_view::npos ? 3 : 2;
}

std::vector<std::string> ListComPorts(const std::filesystem::path& sysClassTty) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads do not throw for file system errors: a missing folder gives an
    // empty list, and an error on the way ends the scan with the names found so far.
    for (std::filesystem::directory_iterator it(sysClassTty, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto device = it->path() / "device";
        if (IsSerialName(name) && EntryExists(device) && !IsPlaceholderUart(name, device)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const NaturalKey ka = KeyOf(a);
        const NaturalKey kb = KeyOf(b);
        if (ka < kb || kb < ka) {
            return ka < kb;
        }
        // Names such as ttyS1 and ttyS01 have equal keys; comparing the full text gives them a
        // fixed order.
        return a < b;
    });
    std::vector<std::string> ports;
    ports.reserve(names.size());
    for (const auto& name : names) {
        ports.push_back("/dev/" + name);
    }
    return ports;
}

}  // namespace tambo::devicelink
