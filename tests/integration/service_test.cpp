// The program as a systemd service sees it: readiness and stopping over NOTIFY_SOCKET, lines with
// their priority on the journal's stream, and the command line's help and exit codes.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <optional>

#include "headless_fixture.h"

namespace tambo {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

// The service manager's end of NOTIFY_SOCKET: a datagram socket in the test's folder.
class NotifySocket {
  public:
    explicit NotifySocket(const std::filesystem::path& path) : m_path(path) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { ::close(m_fd); }

    bool Bound() const { return m_bound; }
    std::string Environment() const { return "NOTIFY_SOCKET=" + m_path.string(); }

    // The next state datagram; none when nothing came in time.
    std::optional<std::string> Next(std::chrono::milliseconds timeout) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, static_cast<size_t>(n)));
    }

  private:
    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_bound = false;
};

class ServiceTest : public testing::HeadlessFixture {};

TEST_F(ServiceTest, ReadyOnlyOnceItServesThenStoppingAndTheJournalGetsEachLinesPriority) {
    NotifySocket manager(dir / "notify");
    ASSERT_TRUE(manager.Bound());
    WriteSettings();
    httpPort = testing::FreeLoopbackPort();
    program = Launch(httpPort, {manager.Environment()}, true);
    ASSERT_TRUE(program->Started());

    const auto ready = manager.Next(60s);
    ASSERT_TRUE(ready) << program->Output();
    EXPECT_EQ(*ready, "READY=1");
    // Ready means the API answers at that moment. The register may take long to come (it is
    // the cashier's to switch on), so readiness does not wait for it.
    const auto health = testing::RawExchange(httpPort, "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(health.status, 200) << health.body;
    EXPECT_TRUE(program->WaitForOutput("<6>(Driver) Scanning active\n", 60s)) << program->Output();

    // A job the register refuses: its error line is an error for the journal.
    DropJob("bad.bon", {S + "Paine;2.00;1;1;1;1;0;0;buc", "58,+1*0.000,0@1.00$0", T + "0;2.00;;;;"});
    ASSERT_TRUE(program->WaitForOutput("Bonul nu a fost printat", 20s)) << program->Output();

    program->Signal(SIGTERM);
    const auto stopping = manager.Next(10s);
    ASSERT_TRUE(stopping);
    EXPECT_EQ(*stopping, "STOPPING=1");
    EXPECT_EQ(program->WaitForExit(20s), 0);

    const std::string output = program->Output();
    bool errorLine = false;
    for (const std::string& line : base::SplitLines(output)) {
        if (line.empty() || line.rfind("==", 0) == 0) {
            continue;  // the sanitizers' own reports
        }
        // The journal stamps the time itself; every line starts with its priority.
        EXPECT_TRUE(line.size() > 3 && line[0] == '<' && line[2] == '>' && line[1] >= '3' && line[1] <= '6')
            << line;
        EXPECT_EQ(line.find("[0"), std::string::npos) << "no time stamp of ours: " << line;
        errorLine = errorLine || (line.rfind("<3>", 0) == 0 && line.find("ERROR") != std::string::npos);
    }
    EXPECT_TRUE(errorLine) << output;
}

TEST_F(ServiceTest, WithoutTheJournalTheLinesKeepTheirTimeAndNoPriority) {
    StartProgram();
    EXPECT_EQ(program->Output().find("<6>"), std::string::npos);
    EXPECT_NE(program->Output().find("] (Driver) Scanning active"), std::string::npos) << program->Output();
}

TEST(CommandLine, HelpDescribesEveryOptionAndTheExitCodes) {
    ChildProcess help({TAMBO_DAISY_PATH, "--help"});
    EXPECT_EQ(help.WaitForExit(10s), 0);
    const std::string text = help.AllOutput(5s);
    for (const char* part : {"Usage: tambo_daisy", "AUTO_START_REZIDENT", "FOREGROUND", "--headless",
                             "--app-dir DIR", "--http-port N", "--emulator", "--export-check", "--version",
                             "Exit status:", "  2  wrong command line", "NOTIFY_SOCKET", "JOURNAL_STREAM"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }

    struct Case {
        std::vector<std::string> arguments;
    };
    for (const Case& wrong :
         {Case{{"--bogus"}}, Case{{"--http-port", "0"}}, Case{{"--http-port", "x"}}, Case{{"--app-dir"}}}) {
        std::vector<std::string> argv{TAMBO_DAISY_PATH};
        argv.insert(argv.end(), wrong.arguments.begin(), wrong.arguments.end());
        ChildProcess program(argv);
        EXPECT_EQ(program.WaitForExit(10s), 2) << wrong.arguments[0];
        EXPECT_EQ(program.AllOutput(5s), "") << "the usage goes to standard error";
    }
}

}  // namespace
}  // namespace tambo
