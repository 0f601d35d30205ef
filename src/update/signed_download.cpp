/*
 * Fetches a text or a file from the update server and hands it over only once its detached
 * signature matches the configured public key. Both fetches first parse the key, then get the
 * signature at URL + ".sig", and only then request the content, each transfer being a
 * Version_Update_Thread run on the caller's thread. A text is verified in memory, a file while it
 * still has its temporary name. m_refused is cleared at the start of each fetch and set when trust
 * is the reason for failing, so it must be read before the next call on the same object.
 */
#include "update/signed_download.h"

#include "base/settings.h"
#include "base/text.h"
#include "update/update_signature.h"

namespace tambo::update {

namespace {

constexpr std::string_view kNoPublicKeyText =
    "Actualizare refuzata: nu este configurata cheia publica (UPDATE_PUBLIC_KEY)";
// A signature file is 64 bytes; a little room lets a wrong size be told as such.
constexpr std::size_t kMaxSignatureFileBytes = 1024;

// A blank key gets a text of its own, so a setting that was never filled in can be told from a
// malformed key, which ParseUpdatePublicKey reports.
bool UsableKey(const std::string& publicKey, UpdatePublicKey& key, std::string& error) {
    if (base::Trim(publicKey).empty()) {
        error = kNoPublicKeyText;
        return false;
    }
    return ParseUpdatePublicKey(publicKey, key, error);
}

}  // namespace

// Trimming turns a setting of blanks into an empty one, so it counts as not set.
UpdateSource ReadUpdateSource(base::Settings& settings) {
    UpdateSource source;
    source.server = base::Trim(settings.Get(base::keys::kUpdateServer).GetValue());
    source.caFile = base::Trim(settings.Get(base::keys::kUpdateCaFile).GetValue());
    source.publicKey = base::Trim(settings.Get(base::keys::kUpdatePublicKey).GetValue());
    return source;
}

bool ValidUpdateServer(std::string_view server) {
    if (server.empty()) {
        return false;
    }
    for (const char c : server) {
        const auto u = static_cast<unsigned char>(c);
        // "/", "\", "?" and "#" could end the host part early, and "@" would turn what stands
        // before it into credentials. The colon passes, so "host:8443" is accepted while
        // "user@host" is not. Blanks, control bytes and non-ASCII bytes are rejected too.
        if (u <= 0x20 || u >= 0x7F || std::string_view("/\\@?#").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::string UpdateUrl(const UpdateSource& source, std::string_view path) {
    return "https://" + source.server + std::string(path);
}

std::string SignatureRefusedText(std::string_view url, std::string_view detail) {
    // Only the part after the last slash is shown, a query included: "/a/get.php?f=x" gives
    // "get.php?f=x". A URL without a slash is shown whole.
    const std::size_t slash = url.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    std::string text = "Actualizare refuzata: semnatura nu este valida pentru " + std::string(name);
    if (!detail.empty()) {
        text += " (" + std::string(detail) + ")";
    }
    return text;
}

SignedFetcher::SignedFetcher(std::string publicKey, TransferOptions options)
    : m_publicKey(std::move(publicKey)), m_options(std::move(options)) {}

// Leaves signature untouched on failure. The suffix goes at the very end of the URL, so for one
// with a query it becomes part of the query.
bool SignedFetcher::FetchSignature(const std::string& url, std::string& signature, std::string& error,
                                   std::stop_token stop) {
    // A copy, so the small limit holds for the signature alone and the content keeps the limit of
    // m_options.
    TransferOptions options = m_options;
    options.maxTextBytes = kMaxSignatureFileBytes;
    Version_Update_Thread worker(url + ".sig", {}, {}, options);
    if (!worker.Run(std::move(stop))) {
        // An answer from the server means the signature is not there; anything else is the network.
        m_refused = worker.HttpStatus() != 0;
        error = m_refused ? SignatureRefusedText(url, "lipseste: " + worker.ErrorText()) : worker.ErrorText();
        return false;
    }
    // The bytes are taken raw, without trimming: a signature saved with a line feed at its end has
    // 65 bytes and is refused here, with its size in the message.
    if (worker.Response().size() != kSignatureBytes) {
        m_refused = true;
        error = SignatureRefusedText(
            url, "are " + std::to_string(worker.Response().size()) + " octeti in loc de 64");
        return false;
    }
    signature = worker.Response();
    return true;
}

bool SignedFetcher::KeyAndSignature(const std::string& url, UpdatePublicKey& key, std::string& signature,
                                    std::string& error, std::stop_token stop) {
    // Cleared first, so a refusal in an earlier call cannot make a later network failure look like
    // one of trust.
    m_refused = false;
    if (!UsableKey(m_publicKey, key, error)) {
        m_refused = true;
        return false;
    }
    return FetchSignature(url, signature, error, std::move(stop));
}

bool SignedFetcher::FetchText(const std::string& url, std::string& text, std::string& error,
                              std::stop_token stop) {
    UpdatePublicKey key{};
    std::string signature;
    if (!KeyAndSignature(url, key, signature, error, stop)) {
        return false;
    }
    Version_Update_Thread worker(url, {}, {}, m_options);
    if (!worker.Run(std::move(stop))) {
        error = worker.ErrorText();
        return false;
    }
    // The signature covers the body exactly as received, so text is assigned only after this check
    // and keeps its old value on any failure.
    if (!VerifySignature(worker.Response(), signature, key)) {
        m_refused = true;
        error = SignatureRefusedText(url, "semnatura nu corespunde continutului");
        return false;
    }
    text = worker.Response();
    return true;
}

bool SignedFetcher::DownloadFile(const std::string& url, const std::filesystem::path& target,
                                 std::string& error, std::stop_token stop,
                                 Version_Update_Thread::ProgressHandler progress,
                                 Version_Update_Thread::FileCheck accept) {
    UpdatePublicKey key{};
    std::string signature;
    if (!KeyAndSignature(url, key, signature, error, stop)) {
        return false;
    }
    Version_Update_Thread worker(url, target, std::move(progress), m_options);
    // Run calls this on the current thread before DownloadFile returns, so capturing the locals by
    // reference is sound. The file passed in is the temporary one; returning false makes the
    // worker delete it and leave the target as it was.
    worker.SetFileCheck([&](const std::filesystem::path& file, std::string& checkError) {
        std::string detail;
        if (!VerifyFileSignature(file, signature, key, detail)) {
            m_refused = true;
            checkError = SignatureRefusedText(url, detail);
            return false;
        }
        // The caller's check comes second, so it never sees a file whose signature did not match.
        // Its message reaches the caller through the worker's ErrorText.
        if (accept && !accept(file, checkError)) {
            m_refused = true;
            return false;
        }
        return true;
    });
    if (!worker.Run(std::move(stop))) {
        error = worker.ErrorText();
        return false;
    }
    return true;
}

}  // namespace tambo::update
