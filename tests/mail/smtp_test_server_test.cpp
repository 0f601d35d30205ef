// The SMTP test server itself, fed by libcurl the way the mail sender talks to a real server.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "base/text.h"
#include "smtp_server.h"

namespace tambo::testing {
namespace {

using namespace std::chrono_literals;

// The accented letters and the dash are not ASCII, so the subject must travel encoded.
// ExpectTheSentMail checks both the encoded header and the decoded text.
const std::string kSubject = "Raport Z nr. 12 – ăîșțâ ĂÎȘȚÂ";
const std::string kBody = "Raportul Z este atașat.\r\nMulțumim.\r\n";
const std::string kAttachmentName = "z-report 12.bin";

// Gives 261 bytes: the 256 byte values, then the sequence that ends an SMTP message. If the
// attachment travelled unencoded, that tail would cut the mail short, so an exact match also
// proves the base64 round trip.
std::string EveryByte() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    return bytes + "\r\n.\r\n";
}

// The defaults describe a login the server accepts and the sender ExpectTheSentMail looks for. An
// empty user means no login is attempted.
struct Outgoing {
    std::string user = "tambo", password = "secret";
    std::string loginOptions;      // "AUTH=LOGIN" picks the mechanism
    std::filesystem::path caFile;  // set: STARTTLS required and the server checked against it
    std::string from = "shop@example.ro";
    std::atomic<int>* socket = nullptr;  // set: receives the connection's socket
};

struct Outcome {
    CURLcode code = CURLE_OK;
    long response = 0;
};

// Curl calls this instead of creating the socket itself. The descriptor is published before the
// connection is made, so another thread can shut it down during the transfer. A failed socket call
// gives -1, which curl takes as a bad socket. Closing the descriptor remains curl's job.
curl_socket_t OpenSocket(void* published, curlsocktype, curl_sockaddr* address) {
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    static_cast<std::atomic<int>*>(published)->store(fd);
    return fd;
}

// curl_mime_data copies its input, so the local attachment bytes may go away on return. The caller
// frees the returned structure once the transfer is over.
curl_mime* MakeMime(CURL* curl) {
    curl_mime* mime = curl_mime_init(curl);
    curl_mimepart* text = curl_mime_addpart(mime);
    curl_mime_data(text, kBody.data(), kBody.size());
    curl_mime_type(text, "text/plain; charset=UTF-8");
    curl_mime_encoder(text, "quoted-printable");
    const std::string bytes = EveryByte();
    curl_mimepart* file = curl_mime_addpart(mime);
    curl_mime_data(file, bytes.data(), bytes.size());
    curl_mime_filename(file, kAttachmentName.c_str());
    curl_mime_type(file, "application/octet-stream");
    curl_mime_encoder(file, "base64");
    return mime;
}

// A mail with an RFC 2047 subject, two recipients and one attachment.
Outcome Send(const SmtpTestServer& server, const Outgoing& out) {
    CURL* curl = curl_easy_init();
    const std::string url = "smtp://" + server.Host() + ":" + std::to_string(server.Port());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (!out.user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, out.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, out.password.c_str());
    }
    if (!out.loginOptions.empty()) {
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, out.loginOptions.c_str());
    }
    if (!out.caFile.empty()) {
        // CURLUSESSL_ALL makes the transfer fail when STARTTLS is not available, rather than go on
        // in plain text. The cast matters because curl_easy_setopt is variadic and reads a long
        // here.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(curl, CURLOPT_CAINFO, out.caFile.c_str());
    }
    if (out.socket != nullptr) {
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, out.socket);
    }
    const std::string from = "<" + out.from + ">";
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    // Curl keeps only the pointer to this list, as it does for the headers below, so both must
    // live until the transfer has ended.
    curl_slist* recipients = curl_slist_append(nullptr, "<first@example.ro>");
    recipients = curl_slist_append(recipients, "<second@example.ro>");
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    // The 41 UTF-8 bytes of the subject become 56 base64 characters, 68 with the markers around
    // them. That fits in a single encoded word, whose limit is 75.
    const std::string subject = "Subject: =?UTF-8?B?" + base::EncodeBase64(kSubject) + "?=";
    curl_slist* headers = curl_slist_append(nullptr, ("From: Magazin <" + out.from + ">").c_str());
    headers = curl_slist_append(headers, "Reply-To: office@example.ro");
    headers = curl_slist_append(headers, "To: first@example.ro, second@example.ro");
    headers = curl_slist_append(headers, subject.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_mime* mime = MakeMime(curl);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    Outcome outcome;
    outcome.code = curl_easy_perform(curl);
    // Holds the last reply code from the server, such as 535 for a refused login. It must be read
    // before the handle is cleaned up.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.response);
    // The handle goes first because it still refers to the mime structure and the two lists.
    curl_easy_cleanup(curl);
    curl_mime_free(mime);
    curl_slist_free_all(headers);
    curl_slist_free_all(recipients);
    return outcome;
}

// Fits only mails sent with the default sender. The ASSERT on the attachment count leaves just
// this function, so checks in the calling test still run after it.
void ExpectTheSentMail(const ReceivedMail& mail) {
    EXPECT_EQ(mail.mailFrom, "shop@example.ro");
    EXPECT_EQ(mail.recipients, (std::vector<std::string>{"first@example.ro", "second@example.ro"}));
    EXPECT_EQ(mail.subject, kSubject);
    // Header names are found in any case: sent as Reply-To, asked for as reply-to.
    EXPECT_EQ(mail.Header("reply-to"), "office@example.ro");
    EXPECT_EQ(mail.Header("SUBJECT"), "=?UTF-8?B?" + base::EncodeBase64(kSubject) + "?=");
    EXPECT_EQ(mail.HeaderCount("Subject"), 1u);
    EXPECT_EQ(mail.Header("X-Absent"), "");
    EXPECT_EQ(mail.body, kBody);
    EXPECT_EQ(mail.bodyCharset, "utf-8");
    ASSERT_EQ(mail.attachments.size(), 1u);
    EXPECT_EQ(mail.attachments[0].filename, kAttachmentName);
    EXPECT_EQ(mail.attachments[0].contentType, "application/octet-stream");
    EXPECT_EQ(mail.attachments[0].bytes, EveryByte());
    EXPECT_NE(mail.raw.find("\r\nContent-Transfer-Encoding: base64\r\n"), std::string::npos);
}

class SmtpTestServerAuthTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SmtpTestServerAuthTest, RecordsTheMailAsSentAfterLogin) {
    SmtpTestServer server;
    ASSERT_TRUE(server.Started());
    Outgoing out;
    out.loginOptions = GetParam();
    const Outcome sent = Send(server, out);
    ASSERT_EQ(sent.code, CURLE_OK) << curl_easy_strerror(sent.code);
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    ExpectTheSentMail(mails[0]);
    EXPECT_TRUE(mails[0].authenticated);
    EXPECT_FALSE(mails[0].tls);
    EXPECT_EQ(server.AuthFailures(), 0);
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, SmtpTestServerAuthTest, ::testing::Values("AUTH=PLAIN", "AUTH=LOGIN"));

TEST(SmtpTestServerTest, RefusesWrongLoginsAndMailWithoutLogin) {
    struct Case {
        const char* name;
        std::string user, password;
        CURLcode code;
        long response;
        int failures;
    };
    // A bad login is answered 535 and counted as a failure. Without a user curl goes straight to
    // the mail, which is refused with 530; curl reports that as a send error and the failure count
    // stays 0.
    const Case cases[] = {
        {"wrong password", "tambo", "wrong", CURLE_LOGIN_DENIED, 535, 1},
        {"wrong user", "other", "secret", CURLE_LOGIN_DENIED, 535, 1},
        {"no login", "", "", CURLE_SEND_ERROR, 530, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server, so the failure count starts from zero.
        SmtpTestServer server;
        ASSERT_TRUE(server.Started());
        Outgoing out;
        out.user = c.user;
        out.password = c.password;
        const Outcome sent = Send(server, out);
        EXPECT_EQ(sent.code, c.code) << curl_easy_strerror(sent.code);
        EXPECT_EQ(sent.response, c.response);
        EXPECT_EQ(server.AuthFailures(), c.failures);
        EXPECT_TRUE(server.Messages().empty());
    }
}

// A client that leaves while held is dropped at the release; one still waiting is answered and recorded.
TEST(SmtpTestServerTest, HeldDataIsAnsweredOnlyAfterRelease) {
    SmtpServerOptions options;
    options.hold = true;
    SmtpTestServer server(options);
    ASSERT_TRUE(server.Started());

    // The leaver's connection is cut under it: curl would otherwise say QUIT to the held server
    // and wait minutes for the answer.
    std::atomic<int> leaverSocket{-1};
    Outcome leaving;
    std::thread leaver([&] {
        Outgoing out;
        out.from = "leaver@example.ro";
        out.socket = &leaverSocket;
        leaving = Send(server, out);
    });
    // The result is only stored here. An ASSERT at this point could return while the thread is
    // still joinable, and destroying such a thread ends the whole program.
    const bool leaverHeld = server.WaitUntilHeld(20s);
    ::shutdown(leaverSocket.load(), SHUT_RDWR);
    leaver.join();
    ASSERT_TRUE(leaverHeld);
    EXPECT_NE(leaving.code, CURLE_OK);
    // Takes away the mark the leaver left, so that the next WaitUntilHeld reports the waiter and
    // not the earlier client.
    std::filesystem::remove(server.Folder() / "held");

    std::atomic<bool> done{false};
    Outcome waiting;
    std::thread waiter([&] {
        waiting = Send(server, Outgoing{});
        done = true;
    });
    const bool held = server.WaitUntilHeld(20s);
    // EXPECT and not ASSERT, since the waiter still has to be released and joined whatever the
    // result.
    EXPECT_TRUE(held);
    EXPECT_FALSE(done);
    EXPECT_TRUE(server.Messages().empty());
    // Must come before the join: the waiter sits in Send until the server answers.
    server.Release();
    waiter.join();
    EXPECT_EQ(waiting.code, CURLE_OK) << curl_easy_strerror(waiting.code);
    ASSERT_TRUE(server.WaitForMessages(1, 10s));
    EXPECT_TRUE(WaitUntil([&] { return server.Dropped() == 1; }, 10s));
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    ExpectTheSentMail(mails[0]);
}

TEST(SmtpTestServerTest, StartTlsWithTheTestCertificate) {
    // Declared before the server, so the folder with the certificate and key is removed only after
    // the server is destroyed.
    TempDir folder;
    SmtpServerOptions options;
    // Fills in the two paths in the options, so it has to run before the server is built from
    // them.
    ASSERT_TRUE(MakeTestCertificate(folder.Path(), options.tlsCert, options.tlsKey));
    SmtpTestServer server(options);
    ASSERT_TRUE(server.Started());
    Outgoing out;
    // The server's own certificate serves as the authority curl checks against, and setting it
    // also makes STARTTLS compulsory in Send.
    out.caFile = options.tlsCert;
    const Outcome sent = Send(server, out);
    ASSERT_EQ(sent.code, CURLE_OK) << curl_easy_strerror(sent.code);
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].tls);
    EXPECT_TRUE(mails[0].authenticated);
    ExpectTheSentMail(mails[0]);
}

}  // namespace
}  // namespace tambo::testing
