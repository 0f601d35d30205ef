#pragma once

// A real SMTP server on loopback for the mail tests: smtp_server.py (aiosmtpd) run by the system
// Python, each accepted message read back from the JSON file the script writes for it.
#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"
#include "wait.h"

namespace tambo::testing {

// RFC 4648 Base64; characters outside the alphabet (line breaks) are skipped, "=" ends the data.
inline std::string DecodeBase64(std::string_view text) {
    std::string bytes;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=') {
            break;
        }
        if (value < 0) {
            continue;
        }
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

struct SmtpServerOptions {
    std::string host = "127.0.0.1";
    std::string user = "tambo";  // empty: no AUTH, every login attempt fails
    std::string password = "secret";
    std::filesystem::path tlsCert, tlsKey;  // both set: STARTTLS offered
    bool hold = false;                      // DATA waits for Release()
};

struct ReceivedMail {
    std::string mailFrom;
    std::vector<std::string> recipients;
    bool authenticated = false, tls = false;
    // Top-level headers as sent (unfolded, not decoded); a repeated name keeps its first value here.
    std::map<std::string, std::string> headers;
    // Every top-level header in order, repeats included.
    std::vector<std::pair<std::string, std::string>> headerList;
    std::string subject;      // RFC 2047 decoded
    std::string body;         // the text/plain part decoded to UTF-8, line ends as sent
    std::string bodyCharset;  // lower case, "" when none was given
    struct Attachment {
        std::string filename, contentType, bytes;
    };
    std::vector<Attachment> attachments;
    std::string raw;  // the whole message as received

    // Case-insensitive; "" when absent.
    std::string Header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (::strcasecmp(key.c_str(), name.c_str()) == 0) {
                return value;
            }
        }
        return "";
    }
    size_t HeaderCount(const std::string& name) const {
        return static_cast<size_t>(std::count_if(headerList.begin(), headerList.end(), [&](const auto& h) {
            return ::strcasecmp(h.first.c_str(), name.c_str()) == 0;
        }));
    }

    static ReceivedMail FromJson(const nlohmann::json& j) {
        ReceivedMail mail;
        mail.mailFrom = j.value("mail_from", "");
        mail.recipients = j.value("rcpt_tos", std::vector<std::string>{});
        mail.authenticated = j.value("authenticated", false);
        mail.tls = j.value("tls", false);
        mail.headers = j.value("headers", std::map<std::string, std::string>{});
        for (const auto& pair : j.value("header_list", nlohmann::json::array())) {
            mail.headerList.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
        }
        mail.subject = j.value("subject", "");
        mail.body = j.value("body", "");
        mail.bodyCharset = j.value("body_charset", "");
        for (const auto& a : j.value("attachments", nlohmann::json::array())) {
            mail.attachments.push_back(
                {a.value("filename", ""), a.value("content_type", ""), DecodeBase64(a.value("base64", ""))});
        }
        mail.raw = DecodeBase64(j.value("raw_base64", ""));
        return mail;
    }
};

class SmtpTestServer {
  public:
    // Starts the server and waits (10 s at most) until it listens.
    explicit SmtpTestServer(SmtpServerOptions options = {})
        : m_options(std::move(options)), m_process(Arguments(m_options, m_folder.Path())) {
        if (m_process.Started() && m_process.WaitForOutput("\n", std::chrono::seconds(10))) {
            const std::string output = m_process.Output();
            constexpr std::string_view kReady = "READY ";
            if (output.rfind(kReady, 0) == 0) {
                m_port = std::atoi(output.c_str() + kReady.size());
            }
        }
    }
    ~SmtpTestServer() { Stop(); }
    SmtpTestServer(const SmtpTestServer&) = delete;
    SmtpTestServer& operator=(const SmtpTestServer&) = delete;

    bool Started() const { return m_port > 0; }
    int Port() const { return m_port; }
    const std::string& Host() const { return m_options.host; }
    // Where the script writes its files (mail-NNN.json, auth-failures.log, held, release, dropped.log).
    const std::filesystem::path& Folder() const { return m_folder.Path(); }

    // Every accepted mail so far, in the order the server accepted them.
    std::vector<ReceivedMail> Messages() const {
        std::vector<ReceivedMail> mails;
        for (const auto& path : MailFiles()) {
            const auto j = nlohmann::json::parse(ReadBytes(path), nullptr, false);
            if (!j.is_discarded()) {
                mails.push_back(ReceivedMail::FromJson(j));
            }
        }
        return mails;
    }

    bool WaitForMessages(size_t count, std::chrono::milliseconds timeout) const {
        return WaitUntil([&] { return MailFiles().size() >= count; }, timeout);
    }
    // True once a client reached DATA and is kept waiting (hold option).
    bool WaitUntilHeld(std::chrono::milliseconds timeout) const {
        return WaitForPath(m_folder / "held", timeout);
    }
    // Lets held DATA commands be answered; later messages are not held.
    void Release() { WriteBytes(m_folder / "release", ""); }

    int AuthFailures() const { return LineCount("auth-failures.log"); }
    // Held messages whose client had gone when they were released.
    int Dropped() const { return LineCount("dropped.log"); }

    void Stop() {
        if (m_stopped || !m_process.Started()) {
            return;
        }
        m_stopped = true;
        m_process.Signal(SIGTERM);
        if (m_process.WaitForExit(std::chrono::seconds(5)) < 0) {
            m_process.Kill();
        }
    }

  private:
    static std::vector<std::string> Arguments(const SmtpServerOptions& options,
                                              const std::filesystem::path& folder) {
        // -I: no PYTHON* variables or user site-packages from the caller's environment.
        std::vector<std::string> argv{"/usr/bin/python3", "-I", Script().string()};
        argv.insert(argv.end(), {"--out", folder.string(), "--host", options.host});
        if (!options.user.empty()) {
            argv.insert(argv.end(), {"--user", options.user, "--password", options.password});
        }
        if (!options.tlsCert.empty() && !options.tlsKey.empty()) {
            argv.insert(argv.end(),
                        {"--tls-cert", options.tlsCert.string(), "--tls-key", options.tlsKey.string()});
        }
        if (options.hold) {
            argv.emplace_back("--hold");
        }
        return argv;
    }

    // Next to this header. A build that compiles with relative paths (ccache's base_dir) leaves
    // __FILE__ relative to the build folder, which holds the test executable somewhere below it.
    static std::filesystem::path Script() {
        namespace fs = std::filesystem;
        const fs::path script = fs::path(__FILE__).parent_path() / "smtp_server.py";
        if (script.is_absolute()) {
            return script;
        }
        std::error_code ec;
        for (fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path(); dir.has_relative_path();
             dir = dir.parent_path()) {
            if (fs::exists(dir / script, ec)) {
                return (dir / script).lexically_normal();
            }
        }
        return script;
    }

    // mail-NNN.json in numeric order (NNN grows past three digits after 999).
    std::vector<std::filesystem::path> MailFiles() const {
        std::vector<std::pair<long, std::filesystem::path>> numbered;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path(), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("mail-", 0) == 0 && entry.path().extension() == ".json") {
                numbered.emplace_back(std::atol(name.c_str() + 5), entry.path());
            }
        }
        std::sort(numbered.begin(), numbered.end());
        std::vector<std::filesystem::path> paths;
        for (auto& [number, path] : numbered) {
            paths.push_back(std::move(path));
        }
        return paths;
    }

    int LineCount(const char* name) const {
        return static_cast<int>(CountOf(ReadBytes(m_folder / name), "\n"));
    }

    SmtpServerOptions m_options;
    TempDir m_folder;
    ChildProcess m_process;
    int m_port = 0;
    bool m_stopped = false;
};

// A self-signed certificate for 127.0.0.1 and "localhost" (cert.pem, key.pem in folder), made with
// /usr/bin/openssl; false if openssl fails.
inline bool MakeTestCertificate(const std::filesystem::path& folder, std::filesystem::path& cert,
                                std::filesystem::path& key) {
    cert = folder / "cert.pem";
    key = folder / "key.pem";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Key and certificate in two steps: "req -newkey" draws progress marks on the test's stderr.
    const auto run = [](const std::vector<std::string>& argv) {
        ChildProcess openssl(argv);
        return openssl.Started() && openssl.WaitForExit(std::chrono::seconds(60)) == 0;
    };
    return run({"/usr/bin/openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-out", key.string()}) &&
           run({"/usr/bin/openssl", "req", "-x509", "-key", key.string(), "-out", cert.string(), "-days", "2",
                "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"}) &&
           std::filesystem::exists(cert);
}

}  // namespace tambo::testing
