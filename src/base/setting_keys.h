#pragma once

#include <array>
#include <string_view>

namespace tambo::base {

// Kinds of a setting: informational, the getters do not consult them.
inline constexpr int kSettingKindNumber = 1;
inline constexpr int kSettingKindText = 2;

// One registered setting: code reads settings by these keys, so a misspelt name cannot compile.
struct SettingKey {
    std::string_view name;
    int kind;
    std::string_view defaultValue;
    bool isProtected = false;  // a secret: encrypted in the file, never logged
};

namespace keys {

inline constexpr SettingKey kCommunicationType{"CommunicationType", kSettingKindNumber, "0"};
inline constexpr SettingKey kSerialComPort{"SerialComPort", kSettingKindNumber, "-1"};
inline constexpr SettingKey kSerialComSpeed{"SerialComSpeed", kSettingKindNumber, "115200"};
inline constexpr SettingKey kScanFolder{"ScanFolder", kSettingKindText, ""};
inline constexpr SettingKey kTcpComIp{"TCPComIP", kSettingKindText, ""};
inline constexpr SettingKey kScanStarted{"ScanStarted", kSettingKindNumber, "0"};
inline constexpr SettingKey kExtensiiBon{"ExtensiiBon", kSettingKindText, "*.bon;*.inp;*.txt"};
inline constexpr SettingKey kPermiteCifManual{"PermiteCifManual", kSettingKindNumber, "0"};
inline constexpr SettingKey kDivideValuesBy100{"DivideValuesBy100", kSettingKindNumber, "0"};
inline constexpr SettingKey kNrOfEmailAddresses{"NrOfEmailAddresses", kSettingKindNumber, "0"};
inline constexpr SettingKey kEMailSubject{"EMailSubject", kSettingKindText, ""};
inline constexpr SettingKey kDefaultUnit{"DefaultUnit", kSettingKindText, "buc"};
inline constexpr SettingKey kAutomaticOldCuiWithInvoice{"AutomaticOldCUIWithInvoice", kSettingKindNumber,
                                                        "0"};
inline constexpr SettingKey kAutomaticOldCuiTextToFind{"AutomaticOldCUITextToFind", kSettingKindText, ""};
inline constexpr SettingKey kAutoCorrectTotal{"AutoCorrectTotal", kSettingKindNumber, "0"};
inline constexpr SettingKey kOldAnswerFile{"OldAnswerFile", kSettingKindNumber, "0"};
inline constexpr SettingKey kDateLastAutoXml{"DateLastAutoXML", kSettingKindText, "201701"};
inline constexpr SettingKey kZOperationsMinutesDelay{"ZOperationsMinutesDelay", kSettingKindNumber, "4"};
inline constexpr SettingKey kDrawerType{"DrawerType", kSettingKindNumber, "0"};
inline constexpr SettingKey kDrawerPort{"DrawerPort", kSettingKindText, "COM1"};
inline constexpr SettingKey kDukConfigVersion{"DUK_config_version", kSettingKindNumber, "0"};
inline constexpr SettingKey kDukJreVersion{"DUK_jre_version", kSettingKindNumber, "0"};
inline constexpr SettingKey kDukLibVersion{"DUK_lib_version", kSettingKindNumber, "0"};
inline constexpr SettingKey kDukOutsideVersion{"DUK_outside_version", kSettingKindNumber, "0"};
inline constexpr SettingKey kSmtpUseOwnServer{"SMTP_USE_OWN_SERVER", kSettingKindNumber, "0"};
inline constexpr SettingKey kSmtpServer{"SMTP_SERVER", kSettingKindText, ""};
inline constexpr SettingKey kSmtpPort{"SMTP_PORT", kSettingKindNumber, "25"};
inline constexpr SettingKey kSmtpUserName{"SMTP_USER_NAME", kSettingKindText, ""};
inline constexpr SettingKey kSmtpPassword{"SMTP_PASSWORD", kSettingKindText, "", true};
// The installation's report mail identity and relay account: the From of every report mail
// (the SMTP user name stands in when empty and an own server is used), and the account used
// without an own server. No built-in values.
inline constexpr SettingKey kSmtpSenderAddress{"SMTP_SENDER_ADDRESS", kSettingKindText, ""};
inline constexpr SettingKey kSmtpRelayServer{"SMTP_RELAY_SERVER", kSettingKindText, ""};
inline constexpr SettingKey kSmtpRelayUserName{"SMTP_RELAY_USER_NAME", kSettingKindText, ""};
inline constexpr SettingKey kSmtpRelayPassword{"SMTP_RELAY_PASSWORD", kSettingKindText, "", true};
// A PEM file of certificates trusted for STARTTLS besides the system's roots.
inline constexpr SettingKey kSmtpCaFile{"SMTP_CA_FILE", kSettingKindText, ""};
// The update server ("host" or "host:port"), reached over HTTPS only; empty: no update checks.
inline constexpr SettingKey kUpdateServer{"UPDATE_SERVER", kSettingKindText, ""};
// A PEM file of certificates trusted for the update server besides the system's roots.
inline constexpr SettingKey kUpdateCaFile{"UPDATE_CA_FILE", kSettingKindText, ""};
// Base64 of the installation's 32-byte Ed25519 key that signs every update file; no built-in
// key: without one nothing is downloaded.
inline constexpr SettingKey kUpdatePublicKey{"UPDATE_PUBLIC_KEY", kSettingKindText, ""};
// The fiscal-memory export plug-in to load instead of the one beside the program; empty: the
// program's folder, then the installed package's library folder.
inline constexpr SettingKey kFiscalMemoryPlugin{"FISCAL_MEMORY_PLUGIN", kSettingKindText, ""};
inline constexpr SettingKey kPrintQr{"PrintQr", kSettingKindNumber, "0"};
inline constexpr SettingKey kQrCount{"QrCount", kSettingKindNumber, "0"};
// Password of operator 1, sent when a receipt is opened; "1" is the register's factory value.
inline constexpr SettingKey kOperatorPassword{"OperatorPassword", kSettingKindText, "1"};
// The register's operator password for the Z operator report; a secret of the installation,
// empty until set (the report is refused meanwhile).
inline constexpr SettingKey kZOperatorReportPassword{"ZOperatorReportPassword", kSettingKindText, "", true};
// Web pages (origins) allowed to call the local HTTP API; "*" lets any page in.
inline constexpr SettingKey kHttpAllowedOrigins{"HttpAllowedOrigins", kSettingKindText, "*"};
// Bearer token the HTTP endpoints that change the register's set-up require; empty refuses them.
inline constexpr SettingKey kHttpAdminToken{"HttpAdminToken", kSettingKindText, "", true};

}  // namespace keys

// Every registered setting, in registration order: the store registers exactly these.
inline constexpr std::array kAllSettingKeys{
    keys::kCommunicationType,
    keys::kSerialComPort,
    keys::kSerialComSpeed,
    keys::kScanFolder,
    keys::kTcpComIp,
    keys::kScanStarted,
    keys::kExtensiiBon,
    keys::kPermiteCifManual,
    keys::kDivideValuesBy100,
    keys::kNrOfEmailAddresses,
    keys::kEMailSubject,
    keys::kDefaultUnit,
    keys::kAutomaticOldCuiWithInvoice,
    keys::kAutomaticOldCuiTextToFind,
    keys::kAutoCorrectTotal,
    keys::kOldAnswerFile,
    keys::kDateLastAutoXml,
    keys::kZOperationsMinutesDelay,
    keys::kDrawerType,
    keys::kDrawerPort,
    keys::kDukConfigVersion,
    keys::kDukJreVersion,
    keys::kDukLibVersion,
    keys::kDukOutsideVersion,
    keys::kSmtpUseOwnServer,
    keys::kSmtpServer,
    keys::kSmtpPort,
    keys::kSmtpUserName,
    keys::kSmtpPassword,
    keys::kSmtpSenderAddress,
    keys::kSmtpRelayServer,
    keys::kSmtpRelayUserName,
    keys::kSmtpRelayPassword,
    keys::kSmtpCaFile,
    keys::kUpdateServer,
    keys::kUpdateCaFile,
    keys::kUpdatePublicKey,
    keys::kFiscalMemoryPlugin,
    keys::kPrintQr,
    keys::kQrCount,
    keys::kOperatorPassword,
    keys::kZOperatorReportPassword,
    keys::kHttpAllowedOrigins,
    keys::kHttpAdminToken,
};

}  // namespace tambo::base
