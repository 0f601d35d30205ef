/*
 * Sends one message over SMTP with libcurl and holds the helpers that make header values fit for
 * the wire. Send checks the host name, lets BuildMime and BuildHeaders convert the texts to UTF-8,
 * runs the transfer on a fresh handle and reduces curl's result to an outcome. That outcome
 * separates a connection that was never made from a later failure, because the caller tries
 * another port only in the first case. Between calls the client keeps nothing but its stop check.
 */
#include "mail/smtp_client.h"

#include <ctime>
#include <memory>

#include "base/curl_handles.h"
#include "base/extra_ca_file.h"
#include "base/local_time.h"
#include "base/text.h"
#include "mail/destinations.h"

namespace tambo::mail {

namespace {

constexpr long kConnectTimeoutMs = 20000;
constexpr long kResponseTimeoutS = 30;
// A transfer slower than one byte a second for a minute is dead.
constexpr long kLowSpeedTimeS = 60;
// Encoded words stay under 76 characters: 45 bytes are 60 characters of base64.
constexpr size_t kEncodedWordBytes = 45;
constexpr size_t kPlainSubjectLimit = 900;

using base::CurlHandle;
using base::CurlList;
using base::CurlMime;

// curl_slist_append returns the head of the list, or null when memory runs out; on null the old
// list stays as it was.
void Append(CurlList& list, const std::string& text) {
    curl_slist* grown = curl_slist_append(list.get(), text.c_str());
    // After the first entry the returned head is the pointer already owned. It is released before
    // the reset, which would otherwise free the list it is about to hold.
    if (grown != nullptr) {
        (void)list.release();
        list.reset(grown);
    }
}

// Cuts UTF-8 text into pieces of at most `limit` bytes without splitting a character.
std::vector<std::string> Utf8Pieces(std::string_view text, size_t limit) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = std::min(text.size(), start + limit);
        // Steps back while the next piece would start with a UTF-8 continuation byte (10xxxxxx).
        // With limit 45 and a two-byte character at offsets 44 and 45, end moves from 45 to 44 and
        // the character opens the next piece. Stopping at start + 1 keeps the outer loop advancing
        // even on malformed text.
        while (end < text.size() && end > start + 1 &&
               (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        pieces.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return pieces;
}

std::string ContentTypeOf(const std::string& fileName) {
    // Only the part after the last dot counts, in any case: "a.b.Pdf" gives "PDF". A name without
    // a dot falls through to the general binary type.
    const auto dot = fileName.rfind('.');
    const std::string extension =
        dot == std::string::npos ? "" : base::ToUpperAscii(fileName.substr(dot + 1));
    if (extension == "TXT") {
        return "text/plain";
    }
    if (extension == "PDF") {
        return "application/pdf";
    }
    if (extension == "ZIP") {
        return "application/zip";
    }
    if (extension == "XML") {
        return "application/xml";
    }
    return "application/octet-stream";
}

// An extra CA file is added to the roots OpenSSL already trusts, not put in their place.
CURLcode AddCaFile(CURL*, void* sslContext, void* caFile) {
    const auto* path = static_cast<const std::filesystem::path*>(caFile);
    // An error code here makes curl give up the connection, so a CA file that cannot be added
    // fails the send instead of being passed over.
    return base::AddExtraCaFile(sslContext, *path) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

struct Progress {
    const SmtpClient::StopCheck* stop;
};

// Called by curl during the transfer; a result other than 0 aborts it.
int OnProgress(void* data, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploadNow) {
    const auto* progress = static_cast<Progress*>(data);
    // An empty std::function throws when called, so a client built without a stop check is caught
    // before the call.
    if (progress->stop == nullptr || !*progress->stop || !(*progress->stop)()) {
        return 0;
    }
    // Once every byte of the message is out, the server's answer decides; it is waited for.
    const bool allSent = uploadNow > 0 && (uploadTotal <= 0 || uploadNow >= uploadTotal);
    // With a stop requested, 500 of 1000 bytes sent gives 1 and aborts, while 1000 of 1000 gives 0
    // and waits. When the total is unknown (0 or less), any byte sent counts as all sent, so the
    // transfer runs to its end.
    return allSent ? 0 : 1;
}

std::string UrlHost(const std::string& host) {
    // A colon in the host means an IPv6 address, which needs brackets in a URL to keep it apart
    // from the port: "::1" becomes "[::1]".
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The host is pasted into a URL, so characters that would end it or turn it into a user name, path
// or query are refused, as are blanks, control characters and non-ASCII bytes. The colon is let
// through for IPv6.
bool ValidHost(const std::string& host) {
    if (host.empty()) {
        return false;
    }
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\') {
            return false;
        }
    }
    return true;
}

bool BuildMime(CURL* curl, const MailMessage& message, CurlMime& mime) {
    mime.reset(curl_mime_init(curl));
    if (!mime) {
        return false;
    }
    std::string body;
    for (const std::string& line : message.bodyLines) {
        body += base::AnsiToUtf8(line) + "\r\n";
    }
    curl_mimepart* text = curl_mime_addpart(mime.get());
    // curl_mime_data copies the bytes, so body need not outlive this function. The size is passed
    // explicitly, which for attachments keeps content with zero bytes whole.
    if (text == nullptr || curl_mime_data(text, body.data(), body.size()) != CURLE_OK ||
        curl_mime_type(text, "text/plain; charset=UTF-8") != CURLE_OK ||
        curl_mime_encoder(text, "quoted-printable") != CURLE_OK) {
        return false;
    }
    for (const MailAttachment& attachment : message.attachments) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        const std::string name = base::AnsiToUtf8(attachment.fileName);
        if (part == nullptr ||
            curl_mime_data(part, attachment.bytes.data(), attachment.bytes.size()) != CURLE_OK ||
            curl_mime_filename(part, name.c_str()) != CURLE_OK ||
            curl_mime_type(part, ContentTypeOf(attachment.fileName).c_str()) != CURLE_OK ||
            curl_mime_encoder(part, "base64") != CURLE_OK) {
            return false;
        }
    }
    return true;
}

CurlList BuildHeaders(const MailMessage& message) {
    CurlList headers;
    const std::string name = EncodeHeaderText(base::AnsiToUtf8(message.displayName));
    const std::string from = "\"" + name + "\" <" + message.fromAddress + ">";
    std::string to;
    for (const std::string& recipient : message.recipients) {
        to += (to.empty() ? "" : ", ") + recipient;
    }
    Append(headers, "Date: " + MailDate(message.date));
    Append(headers, "From: " + from);
    Append(headers, "Reply-To: " + from);
    Append(headers, "To: " + to);
    Append(headers, "Subject: " + EncodeHeaderText(base::AnsiToUtf8(message.subject)));
    Append(headers, "Message-ID: <" + message.messageId + ">");
    return headers;
}

}  // namespace

// Line breaks become spaces first, since a raw one would end the header and let the rest of the
// text pass as another header. Trailing spaces then go, so "Report\r\n" read from a file ends up
// as "Report".
std::string EncodeHeaderText(std::string_view utf8) {
    std::string text;
    for (const char c : utf8) {
        text += (c == '\r' || c == '\n') ? ' ' : c;
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    // Text over the limit is encoded even when it is pure ASCII, because only the encoded form is
    // folded: 1000 letters become 23 words on 23 lines.
    bool plain = text.size() <= kPlainSubjectLimit;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        plain = plain && u >= 0x20 && u < 0x7F;
    }
    if (plain) {
        return text;
    }
    std::string encoded;
    for (const std::string& piece : Utf8Pieces(text, kEncodedWordBytes)) {
        // A full piece gives 10 + 60 + 2 = 72 characters, 73 with the blank that marks a
        // continuation line. Readers drop the break between neighbouring encoded words, so the
        // pieces join up again.
        encoded +=
            (encoded.empty() ? "" : "\r\n ") + std::string("=?UTF-8?B?") + base::EncodeBase64(piece) + "?=";
    }
    return encoded;
}

std::string MessageIdStamp(std::chrono::system_clock::time_point when) {
    const std::tm tm = base::LocalTime(when);
    char text[32];
    // Fourteen digits, well inside the buffer. The stamp counts whole seconds, so two calls within
    // one second return the same text.
    std::strftime(text, sizeof text, "%d%m%Y%H%M%S", &tm);
    return text;
}

std::string MailDate(std::chrono::system_clock::time_point when) {
    // Own tables, because strftime would take the names from the current locale and the mail date
    // needs the English ones.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::tm tm = base::LocalTime(when);
    const long offsetMinutes = tm.tm_gmtoff / 60;
    // The sign is printed separately and the digits come from the absolute value: an offset of
    // -12600 seconds is -210 minutes and prints as "-0330".
    const long absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  offsetMinutes < 0 ? '-' : '+', absolute / 60, absolute % 60);
    return text;
}

std::string AddressDomain(std::string_view address) {
    const auto at = address.rfind('@');
    return at == std::string_view::npos ? std::string() : std::string(address.substr(at + 1));
}

bool PlainMailAddress(std::string_view address) {
    if (!ValidEmailAddress(address)) {
        return false;
    }
    // Stricter than ValidEmailAddress: in "<address>" a ">" would end the address early, and in
    // the To header a comma would split it in two.
    for (const char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' || c == ';' ||
            c == '"' || c == '\\' || c == '[' || c == ']' || c == ':') {
            return false;
        }
    }
    return true;
}

SmtpClient::SmtpClient(StopCheck stop) : m_stop(std::move(stop)) {}

SmtpOutcome SmtpClient::Send(const SmtpAccount& account, const MailMessage& message, std::string& error) {
    base::CurlGlobalInit();
    // Reported as a failed connection, since nothing was sent.
    if (!ValidHost(account.host)) {
        error = "invalid SMTP server name \"" + account.host + "\"";
        return SmtpOutcome::ConnectFailed;
    }
    CurlHandle curl(curl_easy_init());
    CurlMime mime;
    if (!curl || !BuildMime(curl.get(), message, mime)) {
        error = "cannot prepare the message";
        return SmtpOutcome::SendFailed;
    }
    CurlList headers = BuildHeaders(message);
    CurlList recipients;
    for (const std::string& recipient : message.recipients) {
        Append(recipients, "<" + recipient + ">");
    }
    const std::string url = "smtp://" + UrlHost(account.host) + ":" + std::to_string(account.port);
    const std::string mailFrom = "<" + message.fromAddress + ">";
    // curl keeps only pointers to this buffer, the progress data, the lists and the MIME tree, so
    // they have to stay alive until the transfer is over. String options such as the URL are
    // copied.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Progress progress{&m_stop};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes curl require that the certificate matches the host name.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!account.caFile.empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, AddCaFile);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &account.caFile);
    }
    if (!account.userName.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, account.userName.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, account.password.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    // There is no limit on the whole transfer, so a large message may take long as long as it
    // moves. The connect, response and low-speed limits end one that hangs.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, kResponseTimeoutS);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeS);
    // Keeps curl from using signals for its timeouts, which does not go with a program that runs
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Progress calls are off by default; without this line OnProgress would not run and a stop
    // could not end a transfer.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);

    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) {
        return SmtpOutcome::Sent;
    }
    // The buffer starts zeroed, so an empty one means curl gave no details and the general text
    // for the code is used.
    error = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
    curl_off_t connectTime = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connectTime);
    // A timeout alone does not tell how far things got. A connect time of 0 means the connection
    // was never made; any other value means the server was reached, so the result is SendFailed.
    // An abort by OnProgress is SendFailed too, so a shutdown does not set off the try on the
    // second port.
    const bool neverConnected = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                                (code == CURLE_OPERATION_TIMEDOUT && connectTime == 0);
    return neverConnected ? SmtpOutcome::ConnectFailed : SmtpOutcome::SendFailed;
}

}  // namespace tambo::mail
