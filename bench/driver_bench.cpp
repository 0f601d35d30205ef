// End-to-end figures of the headless driver against the emulator paced like a 115200 baud
// line:
//  - pickup latency: from a job file appearing in the scan folder to the first frame on the wire,
//    over 100 jobs (targets: median <= 20 ms, maximum <= 50 ms);
//  - drain: 100 queued ten-line receipts, wall time over the time the line needs for every byte
//    exchanged (target: <= 1.15), and over the time it needs for the receipts' own frames only
//    (open, sales, payments, close: what a shop waits for; target: <= 1.10);
//  - idle: CPU share and resident memory of the process with nothing to do (targets: <= 1 %,
//    <= 20 MB).
// Usage: tambo_bench_driver   (run from anywhere; it uses a private temporary folder)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emulator.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A private temporary folder, an emulator paced like the real line and one child driver process
// carry all the measurements, which run one after another against that same process. Each job file
// is written in a staging folder and then renamed into the scan folder, and its reappearance under
// BonOK is taken as the sign that it was printed. Timings come from the emulator's record of
// received frames and from its byte counter, so both are cleared or sampled just before a
// measurement starts. At the end the child is stopped and reaped before the emulator and the
// folder go away.
extern char** environ;

namespace {

// Used both for the emulator's pacing and for turning bytes into line time below; the two must
// stay equal or the ratios compare different speeds.
constexpr int kBaud = 115200;

void Write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Polls every 200 microseconds. The condition is tested before the deadline, so it runs at least
// once even with a zero timeout, and false is returned only after a failed test past the deadline.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// The count includes the payment line, so Receipt(10) gives nine sales of 1.00 and a payment of
// 9.00, and Receipt(2) one sale and a payment of 1.00. The payment has to follow the number of
// sales for the receipt to balance.
std::string Receipt(int lines) {
    std::string text;
    for (int i = 0; i < lines - 1; ++i) {
        text += "S,1,______,_,__;Articol " + std::to_string(i) + ";1.00;1;1;1;1;0;0;buc\r\n";
    }
    text += "T,1,______,_,__;0;" + std::to_string(lines - 1) + ".00;;;;\r\n";
    return text;
}

// utime + stime in clock ticks, and VmRSS in kB.
void ProcessUsage(pid_t pid, long& ticks, long& rssKb) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name sits in parentheses and may itself hold spaces or brackets, so splitting
    // starts after the last ')' and the space behind it. The next word is field 3 in the numbering
    // of /proc/pid/stat, which is why the loop counts from 3.
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stol(field);
        } else if (i == 15) {
            stime = std::stol(field);
        }
    }
    ticks = utime + stime;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // std::stol skips the blanks before the number and stops at the unit. Without such a line
        // rssKb keeps the value the caller passed in.
        if (line.rfind("VmRSS:", 0) == 0) {
            rssKb = std::stol(line.substr(6));
        }
    }
}

}  // namespace

int main() {
    // The process id in the name keeps concurrent runs in separate folders.
    const fs::path root = fs::temp_directory_path() / ("tambo-bench-" + std::to_string(::getpid()));
    const fs::path scan = root / "Bonuri";
    const fs::path staging = root / "staging";
    fs::create_directories(scan);
    fs::create_directories(staging);

    tambo::emulator::Emulator emu({kBaud, true, {}});
    std::string error;
    if (!emu.Start(error)) {
        std::cerr << "emulator: " << error << "\n";
        return 1;
    }
    // Written after the emulator has started, because its port path is known only then, and before
    // the driver is spawned, which is pointed at this folder by --app-dir.
    Write(root / "settings.ini",
          "[Norvex]\r\nSERIALCOMPORT=" + emu.PortPath() + "\r\nSCANFOLDER=" + scan.string() + "\r\n");

    // Named strings, since argv below stores only their c_str() pointers and these must stay valid
    // until the spawn.
    const std::string dir = root.string();
    const std::string log = (root / "stdout.txt").string();
    const char* argv[] = {TAMBO_DAISY_PATH, "--headless", "--app-dir", dir.c_str(),
                          "--http-port",    "48123",      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output goes to a file that the scanning check below reads again in full on each
    // poll.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    // posix_spawn returns an error number directly, so any nonzero result means that no child was
    // started.
    if (posix_spawn(&pid, TAMBO_DAISY_PATH, &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::cerr << "cannot start " << TAMBO_DAISY_PATH << "\n";
        return 1;
    }
    const auto scanning = [&] {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("Scanning active") != std::string::npos;
    };
    if (!WaitFor(scanning, 120s)) {
        std::cerr << "driver did not start scanning\n";
        ::kill(pid, SIGKILL);
        return 1;
    }

    // Pickup latency. The first job also programs the articles.
    std::vector<double> latencies;
    // Job 0 is a warm-up whose time is dropped, which leaves 100 samples from 101 jobs.
    for (int i = 0; i < 101; ++i) {
        const std::string name = "lat" + std::to_string(i) + ".bon";
        Write(staging / name, Receipt(2));
        // Cleared before the rename, so that the first frame in the list belongs to this job and
        // not to the one before.
        emu.ClearReceived();
        const auto dropped = Clock::now();
        // A rename within the same folder tree makes the complete file appear in one step; writing
        // straight into the scan folder could show a half-written job. The clock is read before
        // it, so the rename counts as latency.
        fs::rename(staging / name, scan / name);
        // The wait for BonOK keeps jobs from overlapping: the next one is dropped only when this
        // one is finished.
        if (!emu.WaitForFrames(1, 10s) || !WaitFor([&] { return fs::exists(scan / "BonOK" / name); }, 30s)) {
            std::cerr << "job " << name << " was not printed\n";
            ::kill(pid, SIGKILL);
            return 1;
        }
        if (i > 0) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(emu.Received().front().at - dropped).count());
        }
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf(
        "pickup latency: median %.2f ms, max %.2f ms over %zu jobs (targets: median <= 20 ms, max <= 50 ms)\n",
        latencies[latencies.size() / 2], latencies.back(), latencies.size());

    // Drain of 100 queued ten-line receipts.
    for (int i = 0; i < 100; ++i) {
        // The offset of 1000 gives every name four digits, q1000 to q1099, so name order equals
        // drop order.
        Write(staging / ("q" + std::to_string(1000 + i) + ".bon"), Receipt(10));
    }
    // Used as a starting point to subtract, which keeps the latency jobs' traffic out of the drain
    // figure.
    const auto bytesBefore = emu.WireBytes();
    emu.ClearReceived();
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i) {
        const std::string name = "q" + std::to_string(1000 + i) + ".bon";
        fs::rename(staging / name, scan / name);
    }
    // The last name dropped stands for the whole queue, which relies on the jobs being printed in
    // name order.
    const bool drained = WaitFor([&] { return fs::exists(scan / "BonOK" / "q1099.bon"); }, 600s);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // A byte takes ten bit times on the line: a start bit, eight data bits and a stop bit. At
    // 115200 baud, 11520 bytes therefore take one second.
    const double wire = static_cast<double>(emu.WireBytes() - bytesBefore) * 10.0 / kBaud;
    if (!drained) {
        std::cerr << "queue not drained\n";
    }
    std::size_t receiptBytes = 0;
    for (const auto& frame : emu.Received()) {
        // Only these four commands count as the receipts' own frames; the bytes of other commands
        // stay out of this sum.
        if (frame.command == 48 || frame.command == 58 || frame.command == 53 || frame.command == 56) {
            receiptBytes += frame.wireBytes;
        }
    }
    const double receiptWire = static_cast<double>(receiptBytes) * 10.0 / kBaud;
    std::printf(
        "drain of 100 ten-line receipts: %.2f s; the line needs %.2f s for every byte exchanged, ratio %.3f "
        "(target <= 1.15), and %.2f s for the receipts' own frames, ratio %.3f (target <= 1.10)\n",
        wall, wire, wall / wire, receiptWire, wall / receiptWire);

    // Idle.
    const long hz = ::sysconf(_SC_CLK_TCK);
    long ticksBefore = 0, ticksAfter = 0, rss = 0;
    ProcessUsage(pid, ticksBefore, rss);
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(10s);
    // Overwrites rss, so the memory printed is the figure after the idle period.
    ProcessUsage(pid, ticksAfter, rss);
    const double idleSeconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
    // Ticks divided by hz are CPU seconds: 5 ticks at 100 per second over 10 s are 0.05 s, or 0.5
    // % of one core.
    std::printf("idle: %.2f %% CPU over %.0f s, %.1f MB resident (targets: <= 1 %%, <= 20 MB)\n",
                100.0 * static_cast<double>(ticksAfter - ticksBefore) / static_cast<double>(hz) / idleSeconds,
                idleSeconds, static_cast<double>(rss) / 1024.0);

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    emu.Stop();
    fs::remove_all(root);
    // Missed targets are only printed; of the measurements, just an undrained queue changes the
    // exit code here.
    return drained ? 0 : 1;
}
