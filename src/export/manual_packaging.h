#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/logging.h"
#include "export/export_mail.h"
#include "export/xml_export.h"
#include "mail/mail_folders.h"

namespace tambo::xmlexport {

// The end of a manual export: the worker's result, then the declaration PDF, then the ZIP that
// takes every ".p7b" of the folder ("<folder name>.zip" inside it). False with the text the
// window shows; a failed step leaves the folder as far as it got.
bool PackageManualExport(const ExportOutcome& worker, const std::filesystem::path& exportFolder,
                         const std::string& folderName, const AutoExportMail::PdfMaker& makePdf,
                         base::Logger& log, std::string& result);

// The final export dialog's "send by e-mail": the whole export folder queued as a new mail job,
// then a wait of at most 35 s while the job is still in "OutBox" and the sender's status is
// empty. A job the sender filed in "ErrorBox" ends the wait as a failure, not as sent. Driven by the window's
// timer (Poll every 300 ms), so the window stays responsive.
class DeclarationMailSend {
  public:
    enum class State { Idle, Waiting, Sent, Failed };
    using StatusSource = std::function<std::string()>;

    DeclarationMailSend(mail::MailFolders& folders, StatusSource status, std::string subjectSetting,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(35000));

    // Queues the mail; false with "Eroare la trimitere:" + the reason. The caller clears the
    // sender's status text before the first Poll.
    bool Start(const std::filesystem::path& exportFolder, const std::string& folderName,
               const std::string& address, std::chrono::steady_clock::time_point now, std::string& error);
    // Where the wait stands; `line` is the status line to show (its colour follows the state).
    State Poll(std::chrono::steady_clock::time_point now, std::string& line);

  private:
    bool StillInOutBox() const;
    // The job's folder when the sender filed it in "ErrorBox".
    std::optional<std::filesystem::path> FiledAsError() const;

    mail::MailFolders& m_folders;
    StatusSource m_status;
    std::string m_subjectSetting;
    std::chrono::milliseconds m_limit;
    State m_state = State::Idle;
    std::filesystem::path m_job;
    std::string m_address;
    std::chrono::steady_clock::time_point m_started;
    int m_ticks = 0;
};

}  // namespace tambo::xmlexport
