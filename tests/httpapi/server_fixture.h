/*
 * Builds raw HTTP requests and runs a real server for them on 127.0.0.1. The HttpServerTest
 * constructor prepares a temporary folder, the settings and the scan folder and then starts the
 * server, so a test body finds it running. Send and Post write a request as text and return the
 * Reply that RawExchange gives. The server's readiness check is answered from fields of the
 * fixture, which a test changes through SetNotReady under the same lock the check takes.
 */
#pragma once

// The HTTP server over loopback with its own settings, scan folder and readiness check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "base/settings.h"
#include "httpapi/http_server.h"
#include "loopback.h"
#include "temp_dir.h"

namespace tambo::httpapi {

inline constexpr const char* kZMessage = "ErrorCode:DailyZNeedsToBePrinted\n#Trebuie listat raportul Z";
inline constexpr const char* kZOnlyRequest = R"({"syntax":"fprint","commands":["Z,1,______,_,__;"]})";
// A sale and its payment, which is a complete request for the print path. The product name holds a
// two-byte UTF-8 letter, because the body is JSON and not code page text.
inline constexpr const char* kReceiptRequest =
    "{\"syntax\":\"fprint\",\"commands\":[\"S,1,______,_,__;P\xC3\xA2ine alba;3.50;2;1;1;1;0;0;buc\","
    "\"T,1,______,_,__;0;20.00;;;;\"]}";

using tambo::testing::RawExchange;
using tambo::testing::Reply;

// "http_" yyyymmdd "_" hhnnss "_" zzz "_" and 0 to 99999 without padding.
inline bool IsNewJobId(std::string_view id) {
    // The length is tested first, so that no range is formed past the end of the id.
    const auto digits = [id](std::size_t from, std::size_t count) {
        return id.size() >= from + count && std::all_of(id.begin() + from, id.begin() + from + count,
                                                        [](char c) { return c >= '0' && c <= '9'; });
    };
    // The fixed part takes 5 + 8 + 1 + 6 + 1 + 3 + 1 = 25 characters, and what follows is the
    // number. A shorter id gives tail 0 and is refused. A single "0" passes, but "07" does not.
    const std::size_t tail = id.size() > 25 ? id.size() - 25 : 0;
    return id.substr(0, 5) == "http_" && digits(5, 8) && id[13] == '_' && digits(14, 6) && id[20] == '_' &&
           digits(21, 3) && id[24] == '_' && tail >= 1 && tail <= 5 && digits(25, tail) &&
           (tail == 1 || id[25] != '0');
}

// The text between "name":" and the next double quote.
inline std::string JsonStringField(const std::string& body, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const std::size_t at = body.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t from = at + key.size();
    return body.substr(from, body.find('"', from) - from);
}

// headers: extra header lines, each ending in CR LF.
inline std::string Request(std::string_view method, std::string_view path, std::string_view body = "",
                           std::string_view headers = "") {
    // Content-Length is always written from the real body size, also for GET with 0. Tests that
    // need a wrong length write their request by hand.
    return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           std::string(headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
}

// Cuts the body into pieces of at most chunk bytes, each after its size in hex. 20 bytes with
// chunk 16 give the sizes 10 and 4, then the closing 0. An empty body sends just the closing
// chunk. chunk must be above 0, or the loop would not advance.
inline std::string Chunked(std::string_view path, std::string_view body, std::size_t chunk) {
    std::string request = "POST " + std::string(path) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::string_view piece = body.substr(at, chunk);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        request += size + std::string(piece) + "\r\n";
    }
    return request + "0\r\n\r\n";
}

// Puts both texts in without escaping, so they must not contain quotes, backslashes or control
// characters. The result is compared byte for byte with reply bodies.
inline std::string Error(std::string_view code, std::string_view message) {
    return R"({"ok":false,"error":{"code":")" + std::string(code) + R"(","message":")" +
           std::string(message) + "\"}}";
}

class HttpServerTest : public ::testing::Test {
  protected:
    HttpServerTest() : log(dir.Path(), clock) {
        // Written before the settings are created, because the DataProtector passed to them is
        // given this path.
        tambo::testing::WriteBytes(dir / "machine-id", "0123456789abcdef0123456789abcdef\n");
        settings = std::make_unique<base::Settings>(log, dir.Path(), base::DataProtector(dir / "machine-id"),
                                                    [](const char*) { return std::string(); });
        std::string error;
        EXPECT_TRUE(settings->Init(error)) << error;
        for (const char* sub : {"BonOK", "BonERR", "BonANSWER"}) {
            // Creates the scan folder itself as well, as the parent of the first job folder.
            std::filesystem::create_directories(scan / sub);
        }
        settings->Get(base::keys::kScanFolder).SetValue(scan.string() + "/");
        // Comes last, so that the server starts with the scan folder in place. A failed ASSERT
        // inside leaves only StartServer, and the constructor still finishes.
        StartServer();
    }

    // A new server (the old one stopped first) on a free port, as after a restart of the program.
    void StartServer(HttpServerLimits limits = {}) {
        server.reset();
        server = std::make_unique<TTamboHttpServer>(
            *settings, log,
            [this](std::string& message) {
                // Runs before readyLock is taken, so the hook may call SetNotReady. With the lock
                // already held that would block for good, as std::mutex cannot be locked twice by
                // one thread.
                if (onCheck) {
                    onCheck();
                }
                std::lock_guard guard(readyLock);
                if (throwInCheck) {
                    throw std::runtime_error("port closed");
                }
                message = notReadyMessage;
                return ready;
            },
            limits);
        std::string error;
        // Another program can take a port between the moment it is found free and the moment the
        // server opens it. Each of the up to 20 attempts therefore asks for a new one.
        for (int attempt = 0; attempt < 20 && !server->Running(); ++attempt) {
            port = tambo::testing::FreeLoopbackPort();
            server->Start("127.0.0.1", port, error);
        }
        ASSERT_TRUE(server->Running()) << error;
    }

    void SetNotReady(const std::string& message) {
        // Both fields change under one lock, so a check cannot see the new state with the old
        // message.
        std::lock_guard guard(readyLock);
        ready = false;
        notReadyMessage = message;
    }

    Reply Send(std::string_view method, std::string_view path, std::string_view body = "",
               std::string_view headers = "") const {
        return RawExchange(port, Request(method, path, body, headers));
    }

    Reply Post(std::string_view body, std::string_view headers = "") const {
        return Send("POST", "/api/v1/print", body, headers);
    }

    // A job file in the scan folder ("") or one of its job folders.
    void PutJob(const std::string& sub, const std::string& name, const std::string& content = "") const {
        tambo::testing::WriteBytes((sub.empty() ? scan : scan / sub) / name, content);
    }

    // Every entry of the scan folder itself except the three job folders.
    std::vector<std::string> ScanFolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(scan)) {
            const std::string name = entry.path().filename().string();
            if (name != "BonOK" && name != "BonERR" && name != "BonANSWER") {
                names.push_back(name);
            }
        }
        // A directory is listed in no fixed order. Sorting lets tests compare the whole list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Members are destroyed from last to first, so the folder outlives the settings, the logger
    // and the server that were set up with it.
    tambo::testing::TempDir dir;
    base::ManualClock clock;
    base::Logger log;
    std::unique_ptr<base::Settings> settings;
    std::filesystem::path scan = dir / "scan";
    std::mutex readyLock;
    bool ready = true;
    bool throwInCheck = false;
    std::string notReadyMessage;
    std::function<void()> onCheck;
    // Declared after the fields its readiness check uses, so the server is destroyed while they
    // still exist.
    std::unique_ptr<TTamboHttpServer> server;
    int port = 0;
};

}  // namespace tambo::httpapi
