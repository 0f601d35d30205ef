/*
 * Makes the pseudo-terminal a driver talks to and the symbolic link that gives it a steady name. A
 * pair is built in a temporary object and swapped in only when complete, so a failed attempt
 * leaves the old one working. Unplugging closes the master alone, while a full close gives up both
 * ends. The link functions work on paths only and hold no state.
 */
#include "emulator/pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace tambo::emulator {
namespace {

speed_t SpeedConstant(int baudRate) {
    switch (baudRate) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 230400:
            return B230400;
        // 115200 and any rate not listed above end up here; no rate is refused.
        default:
            return B115200;
    }
}

// Call it right after the failed call and before Close(), which may overwrite errno.
std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

bool PseudoTerminal::Open(int baudRate, std::string& error) {
    // The new pair first: an old number still held stays taken until this one has its own.
    PseudoTerminal fresh;
    if (!fresh.OpenPair(baudRate, error)) {
        return false;
    }
    // `fresh` receives descriptors of -1 from the swaps below, so its destructor closes nothing.
    Close();
    std::swap(m_master, fresh.m_master);
    std::swap(m_slave, fresh.m_slave);
    std::swap(m_slavePath, fresh.m_slavePath);
    return true;
}

// Each failure after the first step closes what was opened so far, so the caller gets a whole pair
// or none.
bool PseudoTerminal::OpenPair(int baudRate, std::string& error) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) {
        error = ErrnoText("posix_openpt");
        return false;
    }
    char name[128];
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 || ptsname_r(m_master, name, sizeof name) != 0) {
        error = ErrnoText("pseudo-terminal setup");
        Close();
        return false;
    }
    m_slavePath = name;
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (m_slave < 0 || tcgetattr(m_slave, &tio) != 0) {
        error = ErrnoText("opening the pseudo-terminal slave");
        Close();
        return false;
    }
    cfmakeraw(&tio);
    // CLOCAL ignores modem lines, which a pseudo-terminal lacks; CREAD keeps the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, SpeedConstant(baudRate));
    cfsetospeed(&tio, SpeedConstant(baudRate));
    if (tcsetattr(m_slave, TCSANOW, &tio) != 0) {
        error = ErrnoText("raw mode on the pseudo-terminal slave");
        Close();
        return false;
    }
    const int flags = fcntl(m_master, F_GETFL);
    // With O_NONBLOCK a read or write on the master returns at once instead of holding up its
    // thread.
    if (flags < 0 || fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = ErrnoText("non-blocking pseudo-terminal master");
        Close();
        return false;
    }
    return true;
}

// Asks the slave's own input queue; 0 also stands for a closed pair or a failed query.
int PseudoTerminal::UnreadBySlave() const {
    int count = 0;
    return m_slave >= 0 && ::ioctl(m_slave, FIONREAD, &count) == 0 ? count : 0;
}

void PseudoTerminal::Unplug() {
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

void PseudoTerminal::Close() {
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
    // Resetting to -1 lets Close() run again, as the destructor does, without closing a number
    // reused elsewhere.
    if (m_slave >= 0) {
        ::close(m_slave);
        m_slave = -1;
    }
}

bool CreatePortLink(const std::filesystem::path& link, const std::string& target, std::string& error) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link left dangling by an earlier run is found
    // and replaced.
    const auto status = std::filesystem::symlink_status(link, ec);
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_symlink(status)) {
            error = "cannot create the port link " + link.string() + ": another file is in the way";
            return false;
        }
        // A failed removal needs no check of its own: the name is still taken, so create_symlink
        // fails and reports it.
        std::filesystem::remove(link, ec);
    }
    std::filesystem::create_symlink(target, link, ec);
    if (ec) {
        error = "cannot create the port link " + link.string() + ": " + ec.message();
        return false;
    }
    return true;
}

void RemovePortLink(const std::filesystem::path& link, const std::string& target) {
    std::error_code ec;
    // The target is compared so that a link since pointed at another terminal stays.
    if (std::filesystem::is_symlink(link, ec) && std::filesystem::read_symlink(link, ec).string() == target) {
        std::filesystem::remove(link, ec);
    }
}

}  // namespace tambo::emulator
