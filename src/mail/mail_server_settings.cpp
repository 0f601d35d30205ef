/*
 * Turns the mail server settings into what an SMTP send needs: the route for report mails, and a
 * test mail for the settings window. ReadMailRoute works from the stored settings, while the test
 * mail takes server, port, user name and password from the window's fields, so values can be tried
 * before they are saved. PrepareTestMail reads the settings store and comes first;
 * SendPreparedTestMail works only with what it is given and so can run on another thread.
 */
#include "mail/mail_server_settings.h"

#include "base/text.h"

namespace tambo::mail {

namespace {

constexpr int kDefaultPort = 25;

std::string Value(base::Settings& settings, const base::SettingKey& key) {
    return settings.Get(key).GetValue();
}

// Falls back to the default for text that is no number or lies outside 1 to 65535: " 587 " gives
// 587, while "0" and "70000" give 25.
int PortOf(const std::string& text) {
    int port = 0;
    return base::ParseInt(base::Trim(text), port) && port > 0 && port <= 65535 ? port : kDefaultPort;
}

}  // namespace

// Date and Message-ID come from the same instant, so they agree. The address should have passed
// PlainMailAddress, as its domain becomes part of the ID. Recipients, subject and body are left to
// the caller.
MailMessage NewReportMessage(const std::string& senderAddress, std::chrono::system_clock::time_point now) {
    MailMessage message;
    message.displayName = kSenderName;
    message.fromAddress = senderAddress;
    message.date = now;
    message.messageId = MessageIdStamp(now) + "@" + AddressDomain(senderAddress);
    return message;
}

bool ReadMailRoute(base::Settings& settings, MailRoute& route, std::string& error) {
    // Clears what an earlier call left. On failure the route may be partly filled, so use it only
    // after true.
    route = MailRoute();
    try {
        // Compared as text without trimming: anything but exactly "1" selects the relay.
        const bool own = settings.Get(base::keys::kSmtpUseOwnServer).GetValue() == "1";
        if (own) {
            route.account.host = base::Trim(Value(settings, base::keys::kSmtpServer));
            route.account.port = PortOf(Value(settings, base::keys::kSmtpPort));
            // User name and password are passed on as stored, unlike the host, since a blank can
            // be part of a password.
            route.account.userName = Value(settings, base::keys::kSmtpUserName);
            route.account.password = Value(settings, base::keys::kSmtpPassword);
        } else {
            route.account.host = base::Trim(Value(settings, base::keys::kSmtpRelayServer));
            route.account.port = kDefaultPort;
            route.account.userName = Value(settings, base::keys::kSmtpRelayUserName);
            route.account.password = Value(settings, base::keys::kSmtpRelayPassword);
        }
        route.account.caFile = base::Trim(Value(settings, base::keys::kSmtpCaFile));
        route.senderAddress = base::Trim(Value(settings, base::keys::kSmtpSenderAddress));
        // Only the own server's user name can stand in for a missing sender address. With the
        // relay an empty sender ends in the error further down, and a user name that is no address
        // is refused there too.
        if (route.senderAddress.empty() && own) {
            route.senderAddress = base::Trim(route.account.userName);
        }
        if (route.account.host.empty()) {
            error = std::string("No mail server is configured: set ") +
                    std::string(own ? base::keys::kSmtpServer.name : base::keys::kSmtpRelayServer.name);
            return false;
        }
        if (!PlainMailAddress(route.senderAddress)) {
            error = "No valid report sender address is configured: set " +
                    std::string(base::keys::kSmtpSenderAddress.name);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        // A failing settings read ends here as an ordinary error text, so callers need to handle
        // only the return value.
        error = e.what();
        return false;
    }
}

// Values are handed over as stored, without trimming or port correction, so the window shows what
// the settings hold.
MailServerFields MailServerSettings::Load() const {
    MailServerFields fields;
    fields.useOwnServer = Value(m_settings, base::keys::kSmtpUseOwnServer) == "1";
    fields.server = Value(m_settings, base::keys::kSmtpServer);
    fields.port = Value(m_settings, base::keys::kSmtpPort);
    fields.userName = Value(m_settings, base::keys::kSmtpUserName);
    fields.password = Value(m_settings, base::keys::kSmtpPassword);
    return fields;
}

bool MailServerSettings::Save(const MailServerFields& fields, std::string& error) {
    // The port is normalised before it is stored, so "abc" in the field is saved as "25". The
    // pairs refer to the keys and do not copy them.
    const std::pair<const base::SettingKey&, std::string> values[] = {
        {base::keys::kSmtpUseOwnServer, fields.useOwnServer ? "1" : "0"},
        {base::keys::kSmtpServer, fields.server},
        {base::keys::kSmtpPort, std::to_string(PortOf(fields.port))},
        {base::keys::kSmtpUserName, fields.userName},
        {base::keys::kSmtpPassword, fields.password},
    };
    for (const auto& [key, value] : values) {
        base::Setting& setting = m_settings.Get(key);
        setting.SetValue(value);
        // Stops at the first setting that can't be saved; those before it stay saved, so a failed
        // Save can leave old and new values side by side.
        if (!setting.SaveToLocalStorage(error)) {
            return false;
        }
    }
    return true;
}

bool MailServerSettings::PrepareTestMail(const MailServerFields& fields, TestMail& mail,
                                         std::string& message) const {
    mail.account = SmtpAccount{};
    // useOwnServer is not looked at: the test goes through the server in the fields even while
    // reports use the relay.
    mail.account.host = base::Trim(fields.server);
    mail.account.port = PortOf(fields.port);
    mail.account.userName = fields.userName;
    mail.account.password = fields.password;
    // The window has no field for this one, so it comes from the store, which ties this step to
    // the main thread.
    mail.account.caFile = base::Trim(Value(m_settings, base::keys::kSmtpCaFile));
    const std::string address = base::Trim(fields.userName);
    if (!PlainMailAddress(address)) {
        // The test mail goes from and to the user name: it has to be an address.
        message = "Eroare Trimitere Mail:User is not an e-mail address";
        return false;
    }
    mail.message = NewReportMessage(address, m_clock.Now());
    mail.message.recipients = {address};
    mail.message.subject = "Mail de test";
    return true;
}

bool MailServerSettings::SendPreparedTestMail(const TestMail& mail, SmtpClient& client,
                                              std::string& message) {
    std::string error;
    // Connection and send failures get different prefixes, so the user can tell a wrong server or
    // port from a refused mail. SendFailed leaves the switch for the shared ending.
    switch (client.Send(mail.account, mail.message, error)) {
        case SmtpOutcome::Sent:
            message = "Mesaj trimis cu succes";
            return true;
        case SmtpOutcome::ConnectFailed:
            message = "Eroare Conectare:" + error;
            return false;
        case SmtpOutcome::SendFailed:
            break;
    }
    message = "Eroare Trimitere Mail:" + error;
    return false;
}

bool MailServerSettings::SendTestMail(const MailServerFields& fields, std::string& message,
                                      SmtpClient& client) const {
    TestMail mail;
    // If the preparation fails nothing is sent, and message keeps its reason.
    return PrepareTestMail(fields, mail, message) && SendPreparedTestMail(mail, client, message);
}

}  // namespace tambo::mail
