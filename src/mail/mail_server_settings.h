#pragma once

#include <string>

#include "base/clock.h"
#include "base/logging.h"
#include "base/settings.h"
#include "mail/smtp_client.h"

namespace tambo::mail {

inline constexpr char kSenderName[] = "Rapoarte Tambo";

// Where report mails go out: the account and the From address of every report mail.
struct MailRoute {
    SmtpAccount account;
    std::string senderAddress;
};

// The route from the settings: the own server when "SMTP_USE_OWN_SERVER" is 1 (its port, 25
// when that is not a number), otherwise the installation's relay on port 25. False, with the
// reason, when the installation cannot send (a setting is missing). Reads the settings store:
// main thread.
bool ReadMailRoute(base::Settings& settings, MailRoute& route, std::string& error);

// What the server settings window edits, as its controls hold it.
struct MailServerFields {
    bool useOwnServer = false;
    std::string server;
    std::string port;
    std::string userName;
    std::string password;
};

// The mail server settings window without its widgets: loading, saving and the test mail.
class MailServerSettings {
  public:
    MailServerSettings(base::Settings& settings, const base::Clock& clock)
        : m_settings(settings), m_clock(clock) {}

    MailServerFields Load() const;
    // The five settings, each stored and saved in turn.
    bool Save(const MailServerFields& fields, std::string& error);
    // "Testeaza": a test mail from and to the user name through the fields as they are; the
    // text for the message box ("Mesaj trimis cu succes" after a good send).
    bool SendTestMail(const MailServerFields& fields, std::string& message, SmtpClient& client) const;

    // The same in two steps, so the window can send without waiting for the server: the mail
    // for the fields (reads the settings: main thread), then the send on any thread.
    struct TestMail {
        SmtpAccount account;
        MailMessage message;
    };
    bool PrepareTestMail(const MailServerFields& fields, TestMail& mail, std::string& message) const;
    static bool SendPreparedTestMail(const TestMail& mail, SmtpClient& client, std::string& message);

  private:
    base::Settings& m_settings;
    const base::Clock& m_clock;
};

// "Mail de test" and the like: a message with our sender name and a Message-ID of its time.
MailMessage NewReportMessage(const std::string& senderAddress, std::chrono::system_clock::time_point now);

}  // namespace tambo::mail
