#pragma once

// A real HTTPS server on loopback for the update tests: https_file_server.py (Python's http.server
// behind TLS) run by the system Python, serving the files of a private folder with a certificate
// for 127.0.0.1 made by openssl. Files are published with a detached Ed25519 signature beside
// them (name + ".sig"), as the update server holds them.
#include <openssl/evp.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_process.h"
#include "smtp_server.h"  // MakeTestCertificate
#include "temp_dir.h"

namespace tambo::testing {

// A file of tests/support. A build that compiles with relative paths (ccache's base_dir) leaves
// __FILE__ relative to the build folder, which holds the test executable somewhere below it.
inline std::filesystem::path SupportFilePath(std::string_view name) {
    namespace fs = std::filesystem;
    const fs::path file = fs::path(__FILE__).parent_path() / name;
    if (file.is_absolute()) {
        return file;
    }
    std::error_code ec;
    for (fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path(); dir.has_relative_path();
         dir = dir.parent_path()) {
        if (fs::exists(dir / file, ec)) {
            return (dir / file).lexically_normal();
        }
    }
    return file;
}

// An Ed25519 key pair made for one test: signs what the test server publishes.
class TestSigningKey {
  public:
    TestSigningKey() {
        std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        if (context && EVP_PKEY_keygen_init(context.get()) == 1) {
            EVP_PKEY_keygen(context.get(), &key);
        }
        m_key.reset(key);
    }

    bool Valid() const { return m_key != nullptr; }

    // Base64 of the 32 raw public key bytes, as the installation's setting holds it.
    std::string PublicKeyBase64() const {
        unsigned char raw[32];
        size_t length = sizeof raw;
        if (!m_key || EVP_PKEY_get_raw_public_key(m_key.get(), raw, &length) != 1) {
            return "";
        }
        unsigned char text[64] = {};
        const int n = EVP_EncodeBlock(text, raw, static_cast<int>(length));
        return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
    }

    // The 64-byte signature of the bytes.
    std::string Sign(std::string_view bytes) const {
        std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::string signature(64, '\0');
        size_t length = signature.size();
        if (!m_key || !context ||
            EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
            EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1) {
            return "";
        }
        signature.resize(length);
        return signature;
    }

  private:
    struct Deleter {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    std::unique_ptr<EVP_PKEY, Deleter> m_key;
};

struct HttpsFileServerOptions {
    std::string stallPath;  // a request for this path gets half the file, then waits for the client to go
    // Request path (with its query) to "truncate", "error" or "endless" (see the server's text).
    std::vector<std::pair<std::string, std::string>> modes;
};

class HttpsFileServer {
  public:
    // Makes the certificate, starts the server and waits (10 s at most) until it listens.
    explicit HttpsFileServer(HttpsFileServerOptions options = {}) {
        std::filesystem::create_directories(Root());
        std::filesystem::path key;
        if (!MakeTestCertificate(m_folder / "tls", m_certificate, key)) {
            return;
        }
        std::vector<std::string> argv{"/usr/bin/python3",
                                      "-I",
                                      SupportFilePath("https_file_server.py").string(),
                                      "--root",
                                      Root().string(),
                                      "--cert",
                                      m_certificate.string(),
                                      "--key",
                                      key.string(),
                                      "--log",
                                      LogPath().string()};
        if (!options.stallPath.empty()) {
            argv.insert(argv.end(), {"--stall", options.stallPath});
        }
        for (const auto& [path, mode] : options.modes) {
            argv.insert(argv.end(), {"--mode", path + "=" + mode});
        }
        m_process = std::make_unique<ChildProcess>(argv);
        if (m_process->Started() && m_process->WaitForOutput("\n", std::chrono::seconds(10))) {
            const std::string output = m_process->Output();
            constexpr std::string_view kReady = "READY ";
            if (output.rfind(kReady, 0) == 0) {
                m_port = std::atoi(output.c_str() + kReady.size());
            }
        }
    }
    ~HttpsFileServer() { Stop(); }
    HttpsFileServer(const HttpsFileServer&) = delete;
    HttpsFileServer& operator=(const HttpsFileServer&) = delete;

    bool Started() const { return m_port > 0; }
    int Port() const { return m_port; }
    // "127.0.0.1:port", as the update server setting holds it.
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string Url(std::string_view path) const { return "https://" + Host() + std::string(path); }
    // The server's certificate: trusting it (the CA file setting) lets a client in.
    const std::filesystem::path& Certificate() const { return m_certificate; }
    std::filesystem::path Root() const { return m_folder / "root"; }

    // Writes the file under the URL path ("/a/b.txt"), making its folders.
    void Put(std::string_view urlPath, std::string_view bytes) const {
        const std::filesystem::path path = Root() / std::string(urlPath.substr(1));
        std::filesystem::create_directories(path.parent_path());
        WriteBytes(path, bytes);
    }
    // The file and its signature by the key.
    void Publish(std::string_view urlPath, std::string_view bytes, const TestSigningKey& key) const {
        Put(urlPath, bytes);
        Put(std::string(urlPath) + ".sig", key.Sign(bytes));
    }

    // The path of every request so far, in arrival order.
    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        const std::string log = ReadBytes(LogPath());
        size_t start = 0;
        for (size_t end = log.find('\n'); end != std::string::npos; end = log.find('\n', start)) {
            lines.push_back(log.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    void Stop() {
        if (m_process && m_process->Started()) {
            m_process->Signal(SIGTERM);
            if (m_process->WaitForExit(std::chrono::seconds(5)) < 0) {
                m_process->Kill();
            }
        }
        m_process.reset();
    }

  private:
    std::filesystem::path LogPath() const { return m_folder / "requests.log"; }

    TempDir m_folder;
    std::filesystem::path m_certificate;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
};

}  // namespace tambo::testing
