/*
 * Performs one HTTPS GET, either collecting the body in memory or saving it to a file. Run does
 * the whole request on the calling thread and turns each outcome, exceptions included, into
 * m_result, m_response, m_error and m_httpStatus; Start runs the same code on m_thread and then
 * calls the end handler. A download is written to a temporary file, synced, closed, judged by the
 * file check and only then renamed to the target. The result fields have no lock, so other threads
 * may read them only after Join.
 */
#include "update/version_update_thread.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "base/platform.h"
#include "base/text.h"
#include "update/https_get.h"

namespace tambo::update {

namespace {

constexpr std::string_view kUnsafeUrlCharacters = "\"<>\\^`{|}";

// Reports the percentage only when it moves, so a large file does not flood the main thread.
struct ProgressState {
    // A reference, so the handler must outlive this object; Download passes the worker's own
    // member.
    const Version_Update_Thread::ProgressHandler& report;
    std::int64_t expected = -1;
    std::int64_t received = 0;
    int last = -1;

    void Begin(std::int64_t expectedSize) {
        expected = expectedSize;
        last = 0;
        Send(0);
    }
    void Add(std::size_t bytes) {
        received += static_cast<std::int64_t>(bytes);
        // With an unknown size (-1) or an empty file no percentage can be computed, so the handler
        // gets only the 0 at the start and the 100 at the end.
        if (expected > 0) {
            // 100 is kept for the end: the file is only done once checked and in place.
            const int position = static_cast<int>(std::min<std::int64_t>(99, received * 100 / expected));
            // With 1000 bytes expected, 15 received give 1; 4 more give 19 * 100 / 1000 = 1 again,
            // and nothing is sent.
            if (position != last) {
                last = position;
                Send(position);
            }
        }
    }
    void Send(int position) const {
        if (report) {
            report(position, expected);
        }
    }
};

// Syncing before the rename keeps a crash from leaving the target's name on data that never
// reached the disk. The descriptor is closed even when the sync fails, and the first error is the
// one reported.
bool CloseSynced(int fd, std::string& error) {
    const bool synced = ::fsync(fd) == 0;
    if (!synced) {
        error = std::string("cannot write the download: ") + std::strerror(errno);
    }
    const bool closed = ::close(fd) == 0;
    if (synced && !closed) {
        error = std::string("cannot write the download: ") + std::strerror(errno);
    }
    return synced && closed;
}

bool Publish(const std::filesystem::path& temp, const std::filesystem::path& target, std::string& error) {
    // The temporary file is in the target's folder, hence on the same file system, where rename
    // replaces an existing target in one step.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        error = "cannot save " + target.string() + ": " + std::strerror(errno);
        return false;
    }
    std::string ignored;
    // Makes the new name itself durable. A failure is ignored because the file is already in place
    // by then.
    base::SyncFolder(target.has_parent_path() ? target.parent_path() : ".", ignored);
    return true;
}

}  // namespace

std::string EncodeUrl(std::string_view url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(url.size());
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        // Each byte is encoded by itself: a space (0x20) becomes "%20", and a two-byte UTF-8
        // letter becomes two such groups. "%" passes unchanged, so an already encoded URL is not
        // encoded twice.
        if (byte <= 0x20 || byte >= 0x7F || kUnsafeUrlCharacters.find(c) != std::string_view::npos) {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

Version_Update_Thread::Version_Update_Thread(std::string url, std::filesystem::path targetFile,
                                             ProgressHandler progress, TransferOptions options)
    : m_url(std::move(url)),
      m_target(std::move(targetFile)),
      m_progress(std::move(progress)),
      m_options(std::move(options)) {}

// The thread's function uses this object, so it has to end before the members go away; the stop
// request comes first to keep the wait short.
Version_Update_Thread::~Version_Update_Thread() {
    RequestStop();
    Join();
}

bool Version_Update_Thread::Run(std::stop_token stop) {
    // Clears what an earlier run left, so a failure never shows an old response or status.
    m_result = -1;
    m_httpStatus = 0;
    m_response.clear();
    m_error.clear();
    std::string error;
    bool ok = false;
    try {
        if (!base::StartsWithIgnoreCase(m_url, "https://")) {
            error = "only HTTPS addresses are used for updates: " + m_url;
        } else if (m_target.empty()) {
            HttpsGetRequest request = Request(static_cast<std::int64_t>(m_options.maxTextBytes), stop);
            std::string body;
            request.write = [&body](std::string_view bytes, std::string&) {
                body.append(bytes);
                return true;
            };
            ok = HttpsGet(request, error, m_httpStatus);
            // A body cut short by a failure is dropped, so Response never holds part of a text.
            m_response = ok ? std::move(body) : std::string();
        } else {
            ok = Download(stop, error);
        }
    } catch (const std::exception& e) {
        // An exception leaving the function of a std::jthread would end the program, so it becomes
        // an ordinary failure here.
        ok = false;
        error = e.what();
    }
    if (!ok) {
        m_error = error.empty() ? "the request failed" : error;
        return false;
    }
    m_result = 1;
    return true;
}

HttpsGetRequest Version_Update_Thread::Request(std::int64_t maxBytes, std::stop_token stop) const {
    HttpsGetRequest request;
    request.url = EncodeUrl(m_url);
    request.caFile = m_options.caFile;
    request.maxBytes = maxBytes;
    request.stop = std::move(stop);
    return request;
}

bool Version_Update_Thread::Download(std::stop_token stop, std::string& error) {
    const std::filesystem::path folder = m_target.has_parent_path() ? m_target.parent_path() : ".";
    std::filesystem::path temp;
    const int fd = base::CreateUniqueTempFile(folder, 0644, temp, error);
    if (fd < 0) {
        return false;
    }
    // Whatever ends the download early, also an exception, takes the temporary file with it.
    const auto unlink = [](const std::filesystem::path* path) { ::unlink(path->c_str()); };
    // The deleter removes the file by name and frees no memory. It points at temp, which is
    // declared earlier and so outlives it.
    std::unique_ptr<const std::filesystem::path, decltype(unlink)> unpublished(&temp, unlink);
    ProgressState progress{m_progress};
    HttpsGetRequest request = Request(m_options.maxFileBytes, stop);
    request.begin = [&progress](std::int64_t expected, std::string&) {
        progress.Begin(expected);
        return true;
    };
    request.write = [&progress, fd](std::string_view bytes, std::string& writeError) {
        if (!base::WriteAll(fd, bytes, writeError)) {
            return false;
        }
        progress.Add(bytes.size());
        return true;
    };
    bool ok = HttpsGet(request, error, m_httpStatus);
    std::string closeError;
    // Runs after a failed transfer too, since the descriptor must be closed either way; the
    // transfer's own error is then kept.
    if (!CloseSynced(fd, closeError) && ok) {
        ok = false;
        error = closeError;
    }
    // The order matters: the check reads a file that is complete and closed, and the rename
    // happens only if it accepts. Without a check the file is published directly.
    ok = ok && (!m_fileCheck || m_fileCheck(temp, error)) && Publish(temp, m_target, error);
    if (!ok) {
        return false;
    }
    // After the rename the temporary name no longer belongs to this download, so the cleanup is
    // called off.
    unpublished.release();
    progress.Send(100);
    m_response = "OK";
    return true;
}

void Version_Update_Thread::Start(EndHandler onEnd) {
    // A thread that has finished but was not joined still counts as joinable, so a second Start
    // does nothing then, and its handler is not called.
    if (m_thread.joinable()) {
        return;
    }
    // std::jthread passes its own stop token to the function, which is how RequestStop reaches the
    // running transfer. The handler runs on this thread after both success and failure and has to
    // look at Result.
    m_thread = std::jthread([this, onEnd = std::move(onEnd)](std::stop_token stop) {
        Run(stop);
        if (onEnd) {
            onEnd(*this);
        }
    });
}

void Version_Update_Thread::RequestStop() {
    m_thread.request_stop();
}

void Version_Update_Thread::Join() {
    // A thread cannot join itself, so a call from the end handler returns at once instead of
    // throwing.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}

}  // namespace tambo::update
