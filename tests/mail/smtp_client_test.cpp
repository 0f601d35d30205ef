// The pieces of a report mail's headers, and the route a mail takes from the settings.
#include "mail/smtp_client.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "local_time.h"
#include "mail/mail_server_settings.h"
#include "settings_fixture.h"
#include "smtp_server.h"

namespace tambo::mail {
namespace {

// Decodes what EncodeHeaderText made: the encoded words' base64 joined back together.
std::string DecodeWords(const std::string& header) {
    // Text outside encoded words is skipped, so the line breaks and blanks between folded words
    // don't get into the result.
    std::string text;
    size_t at = 0;
    while ((at = header.find("=?UTF-8?B?", at)) != std::string::npos) {
        // 10 is the length of the opening "=?UTF-8?B?"; the base64 runs from there to the closing
        // "?=".
        const size_t start = at + 10;
        const size_t end = header.find("?=", start);
        text += tambo::testing::DecodeBase64(header.substr(start, end - start));
        // Steps over the two characters of "?=", so the next search starts behind this word.
        at = end + 2;
    }
    return text;
}

TEST(EncodeHeaderText, PlainAsciiStaysAndEverythingElseIsEncodedInShortWords) {
    EXPECT_EQ(EncodeHeaderText("Magazin Raport Z 2 - 17.12.2026"), "Magazin Raport Z 2 - 17.12.2026");
    // A line break must never reach the header as one: it would start a header of its own.
    EXPECT_EQ(EncodeHeaderText("Raport\r\nBcc: x@y.ro\r\n"), "Raport  Bcc: x@y.ro");

    // Split after the escape because "ef" would otherwise be read as more hex digits. The trailing
    // blank separates the repeats below.
    const std::string romanian =
        "Raport \xC8\x98"
        "ef \xC8\x9A\xC4\x83rii ";  // Șef Țării, UTF-8
    std::string longText;
    // One piece is 20 bytes, so twelve make 240, or 320 characters of base64: too long for one
    // line, which forces the text to be split into several words.
    for (int i = 0; i < 12; ++i) {
        longText += romanian;
    }
    const std::string encoded = EncodeHeaderText(longText);
    EXPECT_TRUE(encoded.starts_with("=?UTF-8?B?"));
    // The expected text is trimmed because the encoder drops the blank that the last repeat leaves
    // at the end.
    EXPECT_EQ(DecodeWords(encoded), base::Trim(longText));
    size_t lineStart = 0;
    // The loop has no condition of its own: it leaves by the break once the last line, which has
    // no CR LF behind it, has been measured too.
    for (size_t end = encoded.find("\r\n");; end = encoded.find("\r\n", lineStart)) {
        const std::string line =
            encoded.substr(lineStart, end == std::string::npos ? std::string::npos : end - lineStart);
        // 76 is the limit for a header line that holds an encoded word, and it includes the
        // leading blank of a continuation line.
        EXPECT_LE(line.size(), 76u) << line;
        if (end == std::string::npos) {
            break;
        }
        EXPECT_EQ(encoded[end + 2], ' ') << "a continuation line starts with a blank";
        // Moves past CR LF but not past the blank, so the blank counts towards the length of the
        // next line.
        lineStart = end + 2;
    }
}

TEST(MailHeaders, DateAndMessageIdStampFollowLocalTime) {
    const auto when = tambo::testing::LocalTime(2024, 4, 5, 9, 7, 3);
    // Day, month, year, hour, minute and second without separators: 05 04 2024 09 07 03. Single
    // digits are padded, so the stamp has fourteen characters.
    EXPECT_EQ(MessageIdStamp(when), "05042024090703");
    const std::string date = MailDate(when);
    EXPECT_TRUE(date.starts_with("Fri, 05 Apr 2024 09:07:03 ")) << date;
    // The zone offset depends on the machine that runs the test, so its length is checked and not
    // its value.
    EXPECT_EQ(date.size(), std::string("Fri, 05 Apr 2024 09:07:03 +0000").size());
    EXPECT_EQ(AddressDomain("rapoarte@tambo.ro"), "tambo.ro");
    // Without an at sign there is no domain, and the result is empty rather than the whole text.
    EXPECT_EQ(AddressDomain("none"), "");
}

// An address ends up in an SMTP command and in a header, so characters that have a meaning there
// are refused along with addresses that break the ordinary rule.
TEST(PlainMailAddress, RefusesWhatCouldChangeTheSmtpDialogue) {
    const struct {
        const char* address;
        bool plain;
    } cases[] = {
        {"contabil@firma.ro", true},
        {"a.b+z@sub.firma.ro", true},
        {"contabil@firma", false},                   // the address rule
        {"contabil@firma.ro> NOTIFY=NEVER", false},  // an SMTP parameter
        {"<contabil@firma.ro>", false},
        {"contabil@firma.ro,x@y.ro", false},  // a second recipient in a header
        {"contabil@firma.ro\r\nRCPT TO:<x@y.ro>", false},
        {"contabil@fir\xE3ma.ro", false},  // not ASCII
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlainMailAddress(c.address), c.plain) << c.address;
    }
}

class MailRouteTest : public tambo::testing::SettingsFixture {
  protected:
    void Set(const base::SettingKey& key, const std::string& value) { settings.Get(key).SetValue(value); }
};

TEST_F(MailRouteTest, OwnServerOrRelayAndWhatIsMissing) {
    MailRoute route;
    std::string error;
    // Nothing is set yet, and the missing server is reported before the missing sender; the next
    // failure shows the second step.
    EXPECT_FALSE(ReadMailRoute(settings, route, error));
    EXPECT_EQ(error, "No mail server is configured: set SMTP_RELAY_SERVER");

    // The blanks must be gone from the host in the finished route.
    Set(base::keys::kSmtpRelayServer, " relay.example ");
    Set(base::keys::kSmtpRelayUserName, "relay-user");
    Set(base::keys::kSmtpRelayPassword, "relay-secret");
    Set(base::keys::kSmtpPort, "2525");  // the own server's port; the relay takes 25
    EXPECT_FALSE(ReadMailRoute(settings, route, error));
    EXPECT_EQ(error, "No valid report sender address is configured: set SMTP_SENDER_ADDRESS");
    Set(base::keys::kSmtpSenderAddress, "rapoarte@tambo.ro");
    ASSERT_TRUE(ReadMailRoute(settings, route, error)) << error;
    EXPECT_EQ(route.account.host, "relay.example");
    EXPECT_EQ(route.account.port, 25);
    EXPECT_EQ(route.account.userName, "relay-user");
    EXPECT_EQ(route.account.password, "relay-secret");
    EXPECT_EQ(route.senderAddress, "rapoarte@tambo.ro");

    // The relay values stay in the settings, so the checks below also prove that the switch alone
    // decides which set is used.
    Set(base::keys::kSmtpUseOwnServer, "1");
    Set(base::keys::kSmtpServer, "mail.firma.ro");
    Set(base::keys::kSmtpUserName, "casa@firma.ro");
    Set(base::keys::kSmtpPassword, "own-secret");
    ASSERT_TRUE(ReadMailRoute(settings, route, error)) << error;
    EXPECT_EQ(route.account.host, "mail.firma.ro");
    EXPECT_EQ(route.account.port, 2525);
    EXPECT_EQ(route.account.password, "own-secret");
    // A configured sender address wins over the own server's user name, which is used further down
    // once the setting is empty.
    EXPECT_EQ(route.senderAddress, "rapoarte@tambo.ro");
    // Text that is no number must not make the route fail: the port falls back to 25.
    Set(base::keys::kSmtpPort, "x25");
    Set(base::keys::kSmtpSenderAddress, "");
    ASSERT_TRUE(ReadMailRoute(settings, route, error)) << error;
    EXPECT_EQ(route.account.port, 25);
    EXPECT_EQ(route.senderAddress, "casa@firma.ro") << "an own server's user name stands in for the sender";
}

TEST_F(MailRouteTest, ServerSettingsAreSavedWithThePasswordProtected) {
    MailServerSettings window(settings, clock);
    MailServerFields fields;
    fields.useOwnServer = true;
    fields.server = "mail.firma.ro";
    fields.port = "587";
    fields.userName = "casa@firma.ro";
    fields.password = "parola-secreta";
    std::string error;
    ASSERT_TRUE(window.Save(fields, error)) << error;
    EXPECT_EQ(Saved(base::keys::kSmtpUseOwnServer), "1");
    EXPECT_EQ(Saved(base::keys::kSmtpPort), "587");
    // Read through the settings the password is plain again, while the search in the raw file
    // below must not find it.
    EXPECT_EQ(Saved(base::keys::kSmtpPassword), "parola-secreta");
    EXPECT_EQ(tambo::testing::ReadBytes(dir.Path() / "settings.ini").find("parola-secreta"),
              std::string::npos);
    // Load has to return the password in the form it was typed, or saving the window again would
    // store something else.
    const MailServerFields loaded = window.Load();
    EXPECT_TRUE(loaded.useOwnServer);
    EXPECT_EQ(loaded.server, "mail.firma.ro");
    EXPECT_EQ(loaded.password, "parola-secreta");
}

}  // namespace
}  // namespace tambo::mail
