// The service manager's protocol without libsystemd: readiness datagrams to a path or an
// abstract socket, and priority prefixes on every line of a message.
#include "base/service_manager.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace tambo::base {
namespace {

// Binds a datagram socket at `name` ("@..." for the abstract namespace) and sets NOTIFY_SOCKET.
class ManagerSocket {
  public:
    // A failed bind is kept in m_bound, because the fatal assertions of gtest cannot be used in a
    // constructor; a test has to check Bound() before it relies on Received().
    explicit ManagerSocket(const std::string& name) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@') {
            // The environment spells an abstract name with "@" but the kernel wants a zero byte
            // there. Only the address is altered, so NOTIFY_SOCKET keeps the "@".
            address.sun_path[0] = '\0';
        }
        // In the abstract namespace each counted byte belongs to the name. Passing sizeof address
        // would bind a longer name padded with zeros, which a sender using the exact length would
        // not reach.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    }
    ~ManagerSocket() {
        ::unsetenv("NOTIFY_SOCKET");
        ::close(m_fd);
    }
    bool Bound() const { return m_bound; }
    std::string Received() {
        pollfd p{m_fd, POLLIN, 0};
        // The wait is limited to five seconds: a datagram that does not come gives a text that
        // fails the comparison, where recv alone would block.
        if (::poll(&p, 1, 5000) != 1) {
            return "<nothing>";
        }
        char buffer[256];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    }

  private:
    int m_fd = -1;
    bool m_bound = false;
};

TEST(ServiceManager, StatesReachAnAbstractSocketAndAPathOne) {
    {
        // The process id keeps test runs side by side from binding the same name. The block ends
        // this manager before the next one sets NOTIFY_SOCKET, since its destructor clears the
        // variable.
        ManagerSocket manager("@tambo-test-" + std::to_string(::getpid()));
        ASSERT_TRUE(manager.Bound());
        std::string error;
        EXPECT_TRUE(NotifyServiceManager("READY=1", error)) << error;
        EXPECT_EQ(manager.Received(), "READY=1");
    }
    // A writable array, because mkdtemp puts the generated name over the X characters.
    char folder[] = "/tmp/tambo-notify-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/notify";
    {
        ManagerSocket manager(path);
        ASSERT_TRUE(manager.Bound());
        std::string error;
        EXPECT_TRUE(NotifyServiceManager("STOPPING=1", error)) << error;
        EXPECT_EQ(manager.Received(), "STOPPING=1");
    }
    ::unlink(path.c_str());
    ::rmdir(folder);
}

TEST(ServiceManager, WithoutAManagerNothingIsSentAndABadNameIsReported) {
    ::unsetenv("NOTIFY_SOCKET");
    std::string error;
    // An unset variable counts as success, so a program started by hand is not told of an error.
    EXPECT_TRUE(NotifyServiceManager("READY=1", error));
    EXPECT_EQ(error, "");
    ::setenv("NOTIFY_SOCKET", "relative/socket", 1);
    EXPECT_FALSE(NotifyServiceManager("READY=1", error));
    EXPECT_NE(error.find("relative/socket"), std::string::npos) << error;
    ::setenv("NOTIFY_SOCKET", "/nonexistent/tambo/notify", 1);
    EXPECT_FALSE(NotifyServiceManager("READY=1", error));
    ::unsetenv("NOTIFY_SOCKET");
}

TEST(ServiceManager, EveryLineOfAMessageKeepsItsPriority) {
    EXPECT_EQ(JournalLine(JournalPriority::Error, "Eroare:\nlipsa hartie"), "<3>Eroare:\n<3>lipsa hartie");
    // The closing newline starts no further line and gets no prefix after it, yet an empty message
    // still gets one.
    EXPECT_EQ(JournalLine(JournalPriority::Info, "pornit\n"), "<6>pornit\n");
    EXPECT_EQ(JournalLine(JournalPriority::Notice, ""), "<5>");
}

TEST(ServiceManager, TheJournalIsOnlyTheStreamItNames) {
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(StandardErrorIsJournal());
    struct stat info {};
    ASSERT_EQ(::fstat(STDERR_FILENO, &info), 0);
    // Device and inode joined by a colon identify the open stream.
    const std::string ours = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    ::setenv("JOURNAL_STREAM", ours.c_str(), 1);
    EXPECT_TRUE(StandardErrorIsJournal());
    // Inherited from a service by a program whose standard error goes elsewhere.
    ::setenv("JOURNAL_STREAM", (std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino + 1)).c_str(),
             1);
    // The device still matches here and only the inode is one higher, so both halves have to be
    // compared.
    EXPECT_FALSE(StandardErrorIsJournal());
    ::unsetenv("JOURNAL_STREAM");
}

}  // namespace
}  // namespace tambo::base
