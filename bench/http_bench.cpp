// The HTTP API over loopback with 10,000 finished jobs in the job folders:
//  - status by id: 99th percentile (target <= 5 ms);
//  - the latest list: 99th percentile (target <= 50 ms);
//  - 10 concurrent clients asking for status: requests per second (target >= 2,000);
//  - status by id while 20 slow senders hold connections open, each adding one byte of its head
//    every 2 s: slowest answer (target < 1 s).
// Every answer closes its connection, so each request is a new TCP connection.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "base/settings.h"
#include "httpapi/http_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The server runs inside this process over a private folder tree holding 10,000 finished jobs, and
// the measurements follow one another on the same port with the same list of ids. Single requests
// come first, then ten client threads, then the slow senders, and the server is stopped before its
// folder is removed. Percentile sorts its own copy, so callers keep their order, and needs at
// least one value. It caps the index at the last element: with 50 samples, p = 0.99 gives index
// 49, the slowest one.
double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// The stream is a temporary that ends with the statement, so the file is flushed and closed on
// return.
void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The caller owns the returned descriptor and must close it. When the connection fails, the socket
// is closed here and -1 is returned.
int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? fd : (::close(fd), -1);
}

// Slowest of 200 status requests while 20 connections trickle their heads.
double SlowestWithSlowSenders(int port, const std::vector<std::string>& ids) {
    // There is no blank line at the end, so the head stays incomplete even once all 82 bytes are
    // sent, and the server is left waiting for the rest.
    const std::string head =
        "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: abcdefghijklmnopqrstuvwxyz\r\n";
    std::vector<int> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(ConnectLoopback(port));
        ::send(slow.back(), head.data(), 20, MSG_NOSIGNAL);
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        // Continues after the 20 bytes already sent. The remaining 62 bytes at one every 2 s would
        // last about two minutes, unless done ends the loop earlier.
        for (std::size_t at = 20; !done && at < head.size(); ++at) {
            for (const int fd : slow) {
                ::send(fd, head.data() + at, 1, MSG_NOSIGNAL);
            }
            // The 2 s pause is cut into 200 steps of 10 ms so that the thread notices done quickly
            // and the join below does not wait long.
            for (int i = 0; i < 200 && !done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    });
    double slowest = 0;
    for (int i = 0; i < 200; ++i) {
        httplib::Client client("127.0.0.1", port);
        const std::string path = "/api/v1/status?job_id=" + ids[static_cast<std::size_t>(i) % ids.size()];
        const auto start = Clock::now();
        const auto res = client.Get(path.c_str());
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!res || res->status != 200) {
            // A failed request must not pass for a fast one; this value outweighs real timings and
            // survives the later std::max calls into the printed result.
            slowest = 1e9;
        }
    }
    // The flag is set and the thread joined before the descriptors are closed, because the thread
    // sends on them until it ends.
    done = true;
    trickle.join();
    for (const int fd : slow) {
        ::close(fd);
    }
    return slowest;
}

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / ("tambo-http-bench-" + std::to_string(::getpid()));
    const fs::path scan = root / "Bonuri";
    for (const char* sub : {"BonOK", "BonERR", "BonANSWER"}) {
        fs::create_directories(scan / sub);
    }
    std::vector<std::string> ids;
    for (int i = 0; i < 10000; ++i) {
        char id[64];
        // The six-digit counter alone makes each id unique. For i = 3 the result is
        // http_20261216_000003_000_21.
        std::snprintf(id, sizeof id, "http_20261216_%06d_000_%d", i, i * 7 % 99999);
        ids.emplace_back(id);
        Write(scan / "BonOK" / (ids.back() + ".bon"), "S,1,______,_,__;Paine;1;1;1;1;1;0;0;buc\r\n");
        // The job and its answer share the id as file name, in two different folders.
        Write(scan / "BonANSWER" / (ids.back() + ".bon"),
              "[Answer]\r\nCommandName=close_fiscal_receipt\r\nAllreceipt=17\r\nFiscReceipt=5\r\nSlipNumber="
              "17\r\n"
              "nFNum=5\r\nDeviceSerial=DY412345\r\nnZrep=12\r\n");
    }

    tambo::base::SystemClock clock;
    tambo::base::Logger log(root, clock);
    tambo::base::Settings settings(log, root, tambo::base::DataProtector(),
                                   [](const char*) { return std::string(); });
    std::string error;
    settings.Init(error);
    // Set after Init and before the server starts, so that requests are served from the private
    // tree.
    settings.GetSetting("ScanFolder")->SetValue(scan.string());
    tambo::httpapi::TTamboHttpServer server(settings, log, [](std::string&) { return true; });
    int port = 0;
    // A successful start ends the loop before the increment, so port stays on the number that
    // worked: if 47000 and 47001 are taken, it is 47002.
    for (port = 47000; port < 47100 && !server.Start("127.0.0.1", port, error); ++port) {
    }

    // The fixed seed makes each run ask for the same sequence of ids.
    std::mt19937 rng(7);
    std::vector<double> statusMs;
    for (int i = 0; i < 1000; ++i) {
        httplib::Client client("127.0.0.1", port);
        const std::string path = "/api/v1/status?job_id=" + ids[rng() % ids.size()];
        const auto start = Clock::now();
        const auto res = client.Get(path.c_str());
        // Taken before the result is checked. As each client is new, the figure includes setting
        // up the TCP connection.
        statusMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!res || res->status != 200) {
            std::fprintf(stderr, "status request failed\n");
            return 1;
        }
    }
    std::vector<double> latestMs;
    for (int i = 0; i < 50; ++i) {
        httplib::Client client("127.0.0.1", port);
        const auto start = Clock::now();
        const auto res = client.Get("/api/v1/status?limit=100");
        latestMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!res || res->status != 200) {
            std::fprintf(stderr, "latest request failed\n");
            return 1;
        }
    }
    std::printf("status by id: p50 %.2f ms, p99 %.2f ms over %zu requests (target p99 <= 5 ms)\n",
                Percentile(statusMs, 0.5), Percentile(statusMs, 0.99), statusMs.size());
    std::printf("latest list (limit 100): p50 %.2f ms, p99 %.2f ms over %zu requests (target p99 <= 50 ms)\n",
                Percentile(latestMs, 0.5), Percentile(latestMs, 0.99), latestMs.size());

    std::atomic<long> done{0};
    std::atomic<long> failed{0};
    // One common deadline for all ten threads. It is tested before each request, so a request
    // begun in time still counts when it ends a little later.
    const auto until = Clock::now() + std::chrono::seconds(3);
    std::vector<std::thread> clients;
    for (int t = 0; t < 10; ++t) {
        // The thread number is captured by value because the loop changes it. It seeds a generator
        // per thread, since std::mt19937 may not be shared without a lock.
        clients.emplace_back([&, t] {
            std::mt19937 local(static_cast<unsigned>(t));
            while (Clock::now() < until) {
                httplib::Client client("127.0.0.1", port);
                const std::string path = "/api/v1/status?job_id=" + ids[local() % ids.size()];
                const auto res = client.Get(path.c_str());
                (res && res->status == 200 ? done : failed)++;
            }
        });
    }
    for (auto& c : clients) {
        c.join();
    }
    std::printf("10 concurrent clients: %.0f status requests/s, %ld failed (target >= 2,000/s)\n",
                static_cast<double>(done) / 3.0, failed.load());
    std::printf("with 20 slow senders open: slowest of 200 status requests %.1f ms (target < 1,000 ms)\n",
                SlowestWithSlowSenders(port, ids));
    server.Stop();
    fs::remove_all(root);
    return 0;
}
