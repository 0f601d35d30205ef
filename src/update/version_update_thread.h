#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tambo::update {

struct HttpsGetRequest;

// A version list is a few lines; anything near this is not one.
inline constexpr std::size_t kMaxTextBytes = 64 * 1024;
// Far above the largest component archive; a download past it is cut off.
inline constexpr std::int64_t kMaxFileBytes = 512LL * 1024 * 1024;

struct TransferOptions {
    std::filesystem::path caFile;  // trusted besides the system's roots; empty: none
    std::size_t maxTextBytes = kMaxTextBytes;
    std::int64_t maxFileBytes = kMaxFileBytes;
};

// Spaces, control bytes, non-ASCII bytes and the characters a URL may not hold become %XX; the
// URL's own delimiters (and "%") stay, so the whole URL can be encoded in one go.
std::string EncodeUrl(std::string_view url);

// One HTTPS GET: a text request (no target file) or a download into the target file. Runs on its
// own thread (Start) or on the caller's (Run). The server's certificate is checked against the
// system's roots and the options' CA file; only https URLs are fetched, redirects are not
// followed. A download goes to a temporary file in the target's folder and takes the target's
// name only when complete (and accepted by the file check), so the target never holds half a file.
class Version_Update_Thread {
  public:
    // On the transfer's thread: 0 and the expected size at the start, the percentage received
    // whenever it changes (size known; at most 99), 100 once the file is in place. expectedSize
    // is -1 when unknown.
    using ProgressHandler = std::function<void(int position, std::int64_t expectedSize)>;
    // On the worker's thread once the request ended; the starter posts what it needs to its own.
    using EndHandler = std::function<void(Version_Update_Thread& worker)>;
    // Judges a complete download before it replaces the target; false fails the request.
    using FileCheck = std::function<bool(const std::filesystem::path& file, std::string& error)>;

    explicit Version_Update_Thread(std::string url, std::filesystem::path targetFile = {},
                                   ProgressHandler progress = {}, TransferOptions options = {});
    // Stops a running transfer and waits for it.
    ~Version_Update_Thread();
    Version_Update_Thread(const Version_Update_Thread&) = delete;
    Version_Update_Thread& operator=(const Version_Update_Thread&) = delete;

    void SetFileCheck(FileCheck check) { m_fileCheck = std::move(check); }

    // The request on the caller's thread; true on success. A stop ends the transfer.
    bool Run(std::stop_token stop = {});
    // The request on a thread of its own; at most once per object.
    void Start(EndHandler onEnd = {});
    void RequestStop();
    void Join();

    // Read after Run, in the end handler or after Join.
    int Result() const { return m_result; }  // -1 before and after a failure, 1 after success
    const std::string& Response() const { return m_response; }  // body text, or "OK" for a download
    const std::string& ErrorText() const { return m_error; }
    long HttpStatus() const { return m_httpStatus; }  // of the answer; 0 when none came
    const std::string& Url() const { return m_url; }
    const std::filesystem::path& TargetFile() const { return m_target; }

  private:
    HttpsGetRequest Request(std::int64_t maxBytes, std::stop_token stop) const;
    bool Download(std::stop_token stop, std::string& error);

    const std::string m_url;
    const std::filesystem::path m_target;
    ProgressHandler m_progress;
    TransferOptions m_options;
    FileCheck m_fileCheck;
    int m_result = -1;
    long m_httpStatus = 0;
    std::string m_response;
    std::string m_error;
    std::jthread m_thread;
};

}  // namespace tambo::update
