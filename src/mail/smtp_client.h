#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tambo::mail {

// The account a mail goes out through.
struct SmtpAccount {
    std::string host;
    int port = 25;
    std::string userName;  // empty: no login
    std::string password;
    std::filesystem::path caFile;  // trusted besides the system's roots; empty: none
};

struct MailAttachment {
    std::string fileName;
    std::string bytes;
};

// One message; texts are in the program's code page and converted for the wire.
struct MailMessage {
    std::string displayName;
    std::string fromAddress;  // also the envelope sender and the Reply-To
    std::vector<std::string> recipients;
    std::string subject;
    std::vector<std::string> bodyLines;
    std::vector<MailAttachment> attachments;
    std::string messageId;  // without the angle brackets
    std::chrono::system_clock::time_point date;
};

enum class SmtpOutcome {
    Sent,           // the server accepted the message
    ConnectFailed,  // no connection was made: nothing reached the server
    SendFailed,     // connected, but the server did not accept the message
};

// Plain SMTP with login; STARTTLS whenever the server offers it, with the certificate checked.
class SmtpClient {
  public:
    // Asked about once a second during a transfer: true ends it (shutdown). A message whose
    // bytes have all gone out is waited for instead, so a stop never leaves it in doubt.
    using StopCheck = std::function<bool()>;

    explicit SmtpClient(StopCheck stop = {});

    SmtpOutcome Send(const SmtpAccount& account, const MailMessage& message, std::string& error);

  private:
    StopCheck m_stop;
};

// A header text as RFC 2047 encoded words (UTF-8, base64, folded) when it is not plain printable
// ASCII; line breaks become spaces.
std::string EncodeHeaderText(std::string_view utf8);
// "ddmmyyyyHHMMss" in local time: the left part of our Message-IDs.
std::string MessageIdStamp(std::chrono::system_clock::time_point when);
// RFC 5322 date in local time with its offset.
std::string MailDate(std::chrono::system_clock::time_point when);
// The part after the last "@"; empty without one.
std::string AddressDomain(std::string_view address);
// An address that can stand in an SMTP command and a header as it is: valid, ASCII, and without
// blanks or the characters that end or quote an address.
bool PlainMailAddress(std::string_view address);

}  // namespace tambo::mail
