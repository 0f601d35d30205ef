/*
 * Performs one blocking GET with libcurl and streams the body to the request's callbacks. HttpsGet
 * keeps a Transfer on its stack, Configure hands it to the header, body and progress callbacks,
 * and curl_easy_perform calls them. Begin judges the status and the announced length once, at the
 * first body bytes or, for an empty body, after the transfer. A callback that refuses leaves its
 * reason in the Transfer, and HttpsGet prefers that text to curl's own.
 */
#include "update/https_get.h"

#include <exception>
#include <memory>

#include "base/curl_handles.h"
#include "base/extra_ca_file.h"
#include "base/text.h"

namespace tambo::update {

namespace {

constexpr long kConnectTimeoutMs = 20000;
constexpr long kLowSpeedTimeS = 60;

// Shared by the callbacks of one request. It borrows the request and the curl handle, so both must
// outlive curl_easy_perform.
struct Transfer {
    const HttpsGetRequest& request;
    CURL* curl;
    std::string statusLine{};
    std::int64_t received = 0;
    bool begun = false;
    std::string failure{};  // set by a callback that ended the transfer
};

std::string TooLarge(std::int64_t limit) {
    return "the answer is larger than " + std::to_string(limit) + " bytes";
}

// libcurl calls this while it sets up the TLS context; a result other than CURLE_OK ends the
// transfer before the request is sent.
CURLcode AddCaFile(CURL*, void* sslContext, void* caFile) {
    return base::AddExtraCaFile(sslContext, *static_cast<const std::filesystem::path*>(caFile))
               ? CURLE_OK
               : CURLE_SSL_CACERT_BADFILE;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // After an interim answer (100 Continue) the final status line replaces it.
    if (line.starts_with("HTTP/")) {
        try {
            transfer->statusLine = base::Trim(line);
        } catch (const std::exception&) {
            // A count different from the bytes offered makes libcurl end the transfer, so the
            // exception stops here.
            return 0;
        }
    }
    return size * count;
}

// The status decides first: the body of an error answer never reaches the sink.
bool Begin(Transfer& transfer) {
    // Every body piece passes here, but begin is called at most once; later calls answer from
    // failure.
    if (transfer.begun) {
        return transfer.failure.empty();
    }
    transfer.begun = true;
    long code = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) {
        transfer.failure =
            transfer.statusLine.empty() ? "HTTP status " + std::to_string(code) : transfer.statusLine;
        return false;
    }
    // Stays -1 when the server announces no length, which passes the limit test and reaches begin
    // as unknown.
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > transfer.request.maxBytes) {
        transfer.failure = TooLarge(transfer.request.maxBytes);
        return false;
    }
    return !transfer.request.begin || transfer.request.begin(length, transfer.failure);
}

size_t Accept(Transfer& transfer, std::string_view bytes) {
    if (!Begin(transfer)) {
        return CURL_WRITEFUNC_ERROR;
    }
    // An answer may announce no length, so the bytes are counted as well. With maxBytes 10 and
    // pieces of 6 and 5 bytes, the second makes 11 and is refused before write sees it.
    transfer.received += static_cast<std::int64_t>(bytes.size());
    if (transfer.received > transfer.request.maxBytes) {
        transfer.failure = TooLarge(transfer.request.maxBytes);
        return CURL_WRITEFUNC_ERROR;
    }
    if (transfer.request.write && !transfer.request.write(bytes, transfer.failure)) {
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes.size();
}

// Nothing thrown may cross libcurl's C frames.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    try {
        return Accept(*transfer, std::string_view(data, size * count));
    } catch (const std::exception& e) {
        transfer->failure = e.what();
        return CURL_WRITEFUNC_ERROR;
    }
}

// Called at least once a second, also while no byte arrives.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero result makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<Transfer*>(user)->request.stop.stop_requested() ? 1 : 0;
}

void Configure(CURL* c, Transfer& transfer, char* errorBuffer) {
    const HttpsGetRequest& request = transfer.request;
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect thus arrives as an ordinary 3xx answer, which Begin refuses by its status.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, AddCaFile);
        // libcurl keeps this pointer, not a copy of the path, so the request must stay in place
        // until the transfer ends.
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &request.caFile);
    }
    curl_easy_setopt(c, CURLOPT_USERAGENT, "tambo_daisy");
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeS);
    // Keeps libcurl from using signals for its time-outs, which matters in a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // Without this libcurl would not call OnProgress, and a stop request would go unseen.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
}

}  // namespace

bool HttpsGet(const HttpsGetRequest& request, std::string& error, long& status) {
    base::CurlGlobalInit();
    base::CurlHandle curl(curl_easy_init());
    if (!curl) {
        error = "cannot start an HTTPS request";
        return false;
    }
    Transfer transfer{request, curl.get()};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Configure(curl.get(), transfer, errorBuffer);
    const CURLcode code = curl_easy_perform(curl.get());
    // Filled before the result is judged, so the caller learns the status of a failed transfer
    // too.
    status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        if (!transfer.failure.empty()) {
            error = transfer.failure;
        } else if (status != 0 && (status < 200 || status > 299)) {
            // An error answer too long for the limit is still told by its status.
            error =
                transfer.statusLine.empty() ? "HTTP status " + std::to_string(status) : transfer.statusLine;
        } else if (code == CURLE_ABORTED_BY_CALLBACK) {
            error = "the transfer was stopped";
        } else if (code == CURLE_FILESIZE_EXCEEDED) {
            error = TooLarge(request.maxBytes);
        } else {
            // Not every failure fills the buffer; the general text for the code stands in then.
            error = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
        }
        return false;
    }
    // An empty body never reached OnBody: its status is judged here.
    if (!Begin(transfer)) {
        error = transfer.failure;
        return false;
    }
    return true;
}

}  // namespace tambo::update
