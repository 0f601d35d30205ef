#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "mail/destinations.h"

namespace tambo::mail {

// Report mails are a queue of job folders under "Mail" in the application folder. A producer
// creates the job with "in_work" first, writes its files and deletes "in_work" last; the sender
// never takes a job that holds it.
inline constexpr char kMailFolder[] = "Mail";  // in the application folder
inline constexpr char kOutBoxFolder[] = "OutBox";
inline constexpr char kInProgressFile[] = "in_work";
inline constexpr char kSentMarker[] = "sent";
inline constexpr char kErrorFile[] = "error.txt";
inline constexpr char kAttachmentsFolder[] = "Attachments";

enum class DocumentKind { ZReport = 1, MonthlyExport = 2 };

// "Z_" or "XML_" + the trimmed identifier left-padded with "0" to 6 characters.
std::string MakeDocumentName(DocumentKind kind, std::string_view identifier);

struct MailJob {
    std::filesystem::path folder;
    std::filesystem::path attachments;
};

class MailFolders {
  public:
    MailFolders(base::Logger& log, const base::Clock& clock);

    bool GetGeneralMailFolder(std::filesystem::path& folder, std::string& error);
    bool GetOutBoxFolder(std::filesystem::path& folder, std::string& error);
    bool GetErrorBoxFolder(std::filesystem::path& folder, std::string& error);
    bool GetSentBoxFolder(std::filesystem::path& folder, std::string& error);

    // The job of a fixed document; an existing one is reused (a new Z mail for the same Z).
    bool CreateOutBoxFolderDocumentName(const std::string& name, MailJob& job, std::string& error);
    // A new job name + "_at_" + the time "DD_MM_yyyy_HH_MM_SS"; fails when it exists.
    bool CreateEmailFolderForNewMail(const std::string& name, MailJob& job, std::string& error);
    bool QueueNewMail(const std::string& name, const std::string& destinations, const std::string& subject,
                      const std::string& body, const std::filesystem::path& attachmentFolder,
                      std::filesystem::path& jobFolder, std::string& error);

    // "destination.txt" from the destinations that take this kind of mail; none: nothing written.
    static bool WriteDestinations(DocumentKind kind, const std::vector<DestinationEmailAddress>& destinations,
                                  const std::filesystem::path& jobFolder, std::string& error);
    static bool WriteDestinationText(const std::filesystem::path& jobFolder, const std::string& text,
                                     std::string& error);
    static bool WriteSubject(const std::filesystem::path& jobFolder, const std::string& text,
                             std::string& error);
    static bool WriteBody(const std::filesystem::path& jobFolder, const std::string& text,
                          std::string& error);
    static bool DeleteInProgressFile(const std::filesystem::path& jobFolder, std::string& error);

  private:
    bool Subfolder(const char* name, const char* errorPrefix, std::filesystem::path& folder,
                   std::string& error);

    base::Logger& m_log;
    const base::Clock& m_clock;
};

}  // namespace tambo::mail
