// Signed files from the update server: only what the installation's key signed is used, and
// without a key nothing is asked of the server.
#include <gtest/gtest.h>

#include <vector>

#include "base/settings.h"
#include "https_file_server.h"
#include "settings_fixture.h"
#include "temp_dir.h"
#include "update/signed_download.h"
#include "update/update_signature.h"

namespace tambo::update {
namespace {

using tambo::testing::HttpsFileServer;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::TestSigningKey;
using tambo::testing::WriteBytes;

// The trailing space is part of the message: the refusal case builds its expected text by putting
// the file name straight after it.
constexpr const char* kRefused = "Actualizare refuzata: semnatura nu este valida pentru ";
constexpr const char* kNoKey = "Actualizare refuzata: nu este configurata cheia publica (UPDATE_PUBLIC_KEY)";
constexpr const char* kBadKey = "Actualizare refuzata: cheia publica (UPDATE_PUBLIC_KEY) nu este valida";

// Each test gets a fresh server, signing key and empty folder, so the request log and the folder
// listing show what that one test did.
class SignedFetchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a server that did not
        // start shows up here and not as a puzzling download error.
        ASSERT_TRUE(server.Started());
        ASSERT_TRUE(key.Valid());
    }

    // Trusting the server's own certificate lets the TLS connection succeed, which leaves the
    // signature or the key as the reason for a refusal. The key is a parameter so that the tests
    // can pass blank and malformed ones.
    SignedFetcher Fetcher(const std::string& publicKey) const {
        TransferOptions options;
        options.caFile = server.Certificate();
        return SignedFetcher(publicKey, options);
    }

    HttpsFileServer server;
    TestSigningKey key;
    TempDir dir;
};

TEST_F(SignedFetchTest, SignedTextAndFileAreAccepted) {
    server.Publish("/services/DUK/DUK.versions", "DUK_jre6=1.6.45\r\nDUK_lib=2\r\n", key);
    const std::string archive(200000, 'r');
    server.Publish("/services/DUK/jre6.rar", archive, key);
    SignedFetcher fetcher = Fetcher(key.PublicKeyBase64());

    std::string text, error;
    ASSERT_TRUE(fetcher.FetchText(server.Url("/services/DUK/DUK.versions"), text, error)) << error;
    EXPECT_EQ(text, "DUK_jre6=1.6.45\r\nDUK_lib=2\r\n");

    std::vector<int> positions;
    ASSERT_TRUE(fetcher.DownloadFile(server.Url("/services/DUK/jre6.rar"), dir / "jre6.rar", error, {},
                                     [&](int position, std::int64_t) { positions.push_back(position); }))
        << error;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 200000 bytes.
    EXPECT_TRUE(ReadBytes(dir / "jre6.rar") == archive);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), 100);
    // The signature is asked for first: an unsigned file is never downloaded.
    EXPECT_EQ(server.Requests(),
              (std::vector<std::string>{"/services/DUK/DUK.versions.sig", "/services/DUK/DUK.versions",
                                        "/services/DUK/jre6.rar.sig", "/services/DUK/jre6.rar"}));
}

// Each case goes through both DownloadFile and FetchText, since both have to give the same refusal
// and leave their output as it was.
TEST_F(SignedFetchTest, AFileWithoutAValidSignatureIsRefusedAndNotKept) {
    TestSigningKey otherKey;
    const std::string content = "the real archive";
    struct Case {
        const char* name;
        std::string signature;  // empty: no signature file
        const char* detail;
    };
    // Each detail is the start of the bracketed reason, which is why the checks use starts_with.
    // The first two cases carry well-formed signatures that fail for different causes, other
    // content and another key, yet share one message. The last keeps 10 bytes of a 64-byte
    // signature, so its length alone is enough to refuse it.
    const std::vector<Case> cases{
        {"tampered file", key.Sign("another archive"), "semnatura nu corespunde continutului"},
        {"signed by another key", otherKey.Sign(content), "semnatura nu corespunde continutului"},
        {"missing signature", "", "lipseste: HTTP/1.0 404"},
        {"truncated signature", key.Sign(content).substr(0, 10), "are 10 octeti in loc de 64"},
    };
    SignedFetcher fetcher = Fetcher(key.PublicKeyBase64());
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new name each round, file1.rar to file4.rar, keeps one case's signature from serving
        // the next. The request count at the end relies on this numbering: file3.rar is the case
        // with no signature.
        const std::string name = "file" + std::to_string(++round) + ".rar";
        server.Put("/d/" + name, content);
        if (!c.signature.empty()) {
            server.Put("/d/" + name + ".sig", c.signature);
        }
        const std::string prefix = kRefused + name + " (" + c.detail;

        std::string error;
        EXPECT_FALSE(fetcher.DownloadFile(server.Url("/d/" + name), dir / name, error));
        EXPECT_TRUE(error.starts_with(prefix)) << error;
        // The whole folder has to be empty, so a partial file left under some other name fails the
        // test as well.
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "a refused download stayed on disk";

        // The marker shows that a refusal leaves the caller's string alone; an empty start value
        // could not tell untouched from cleared.
        std::string text = "untouched";
        error.clear();
        EXPECT_FALSE(fetcher.FetchText(server.Url("/d/" + name), text, error));
        EXPECT_TRUE(error.starts_with(prefix)) << error;
        EXPECT_EQ(text, "untouched");
    }
    // Both calls for file3.rar must stop at the 404 for its signature, so the file itself is
    // expected zero times in the log.
    const auto requests = server.Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/d/file3.rar"), 0)
        << "a file without a signature was downloaded";
}

TEST_F(SignedFetchTest, WithoutAUsableKeyNothingIsRequested) {
    server.Publish("/services/DUK/DUK.versions", "DUK_jre6=1\r\n", key);
    // 31 bytes encode to 44 base64 characters, the same length as 32 bytes would, so the size of
    // the decoded key has to be checked and not just the length of the text. EVP_EncodeBlock also
    // writes a closing NUL, 45 bytes in all, which fits the buffer and lets it be read as a C
    // string below.
    std::string raw31(31, 'k');
    unsigned char text[64] = {};
    EVP_EncodeBlock(text, reinterpret_cast<const unsigned char*>(raw31.data()), 31);
    // A key of blanks counts as not configured, while any other unusable text counts as invalid.
    // The last case keeps 43 characters of a good key and ends in a character outside the base64
    // alphabet.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", kNoKey},
        {"   ", kNoKey},
        {"not base64 at all", kBadKey},
        {reinterpret_cast<char*>(text), kBadKey},  // 31 bytes
        {key.PublicKeyBase64().substr(0, 43) + "!", kBadKey},
    };
    for (const auto& [publicKey, expected] : cases) {
        SCOPED_TRACE(publicKey);
        SignedFetcher fetcher = Fetcher(publicKey);
        std::string listText, error;
        EXPECT_FALSE(fetcher.FetchText(server.Url("/services/DUK/DUK.versions"), listText, error));
        EXPECT_EQ(error, expected);
        error.clear();
        EXPECT_FALSE(fetcher.DownloadFile(server.Url("/services/DUK/DUK.versions"), dir / "x", error));
        EXPECT_EQ(error, expected);
    }
    // The log is not cleared between rounds, so this one check covers both calls for every key in
    // the list.
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(UpdateSignature, VerifiesExactlyTheSignedBytes) {
    TestSigningKey key;
    UpdatePublicKey publicKey{};
    std::string error;
    // The blank before the key and the line break after it must be accepted, as text pasted into a
    // setting may carry them.
    ASSERT_TRUE(ParseUpdatePublicKey(" " + key.PublicKeyBase64() + "\n", publicKey, error)) << error;
    const std::string data = "DUK_jre6=1\r\n";
    const std::string signature = key.Sign(data);
    // One signature is tried against the exact data, then against data one byte longer and one
    // byte shorter. After that the data stays right and the signature changes, first by one bit
    // and then by an extra byte at the end.
    EXPECT_TRUE(VerifySignature(data, signature, publicKey));
    EXPECT_FALSE(VerifySignature(data + " ", signature, publicKey));
    EXPECT_FALSE(VerifySignature(data.substr(1), signature, publicKey));
    std::string flipped = signature;
    flipped[5] = static_cast<char>(flipped[5] ^ 1);
    EXPECT_FALSE(VerifySignature(data, flipped, publicKey));
    EXPECT_FALSE(VerifySignature(data, signature + "x", publicKey));

    TempDir dir;
    WriteBytes(dir / "empty", "");
    // Empty content has a valid signature too, so a file of zero bytes is accepted when that
    // signature comes with it.
    EXPECT_TRUE(VerifyFileSignature(dir / "empty", key.Sign(""), publicKey, error)) << error;
    // The link leads to the same empty file and gets the same valid signature, so the refusal must
    // come from the path being a symbolic link.
    std::filesystem::create_symlink(dir / "empty", dir / "link");
    EXPECT_FALSE(VerifyFileSignature(dir / "link", key.Sign(""), publicKey, error));
}

class UpdateSourceTest : public tambo::testing::SettingsFixture {};

TEST_F(UpdateSourceTest, ComesFromTheInstallationsSettings) {
    UpdateSource source = ReadUpdateSource(settings);
    EXPECT_EQ(source.server, "");
    EXPECT_EQ(source.caFile, std::filesystem::path());
    EXPECT_EQ(source.publicKey, "");
    // The blanks around the server name must be gone after reading, since the value goes straight
    // into the URL checked below.
    settings.Get(base::keys::kUpdateServer).SetValue(" updates.example.ro:8443 ");
    settings.Get(base::keys::kUpdateCaFile).SetValue("/etc/tambo/ca.pem");
    settings.Get(base::keys::kUpdatePublicKey).SetValue("S2V5");
    source = ReadUpdateSource(settings);
    EXPECT_EQ(source.server, "updates.example.ro:8443");
    EXPECT_EQ(source.caFile, "/etc/tambo/ca.pem");
    EXPECT_EQ(source.publicKey, "S2V5");
    EXPECT_EQ(UpdateUrl(source, "/services/DUK/DUK.versions"),
              "https://updates.example.ro:8443/services/DUK/DUK.versions");

    for (const char* good : {"updates.example.ro", "127.0.0.1:4443", "[::1]:443"}) {
        EXPECT_TRUE(ValidUpdateServer(good)) << good;
    }
    // Apart from the empty name, these hold characters that would change what the URL means or
    // cannot stand in a host: a path and query, a user part, a space, a fragment, a backslash and
    // bytes outside ASCII.
    for (const char* bad : {"", "evil.ro/x?", "user@evil.ro", "a b", "evil.ro#", "evil.ro\\x", "h\xC8\x99"}) {
        EXPECT_FALSE(ValidUpdateServer(bad)) << bad;
    }
}

}  // namespace
}  // namespace tambo::update
