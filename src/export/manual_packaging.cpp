/*
 * Finishes a manual export: PackageManualExport carries the worker's outcome through the PDF and
 * the ZIP, and DeclarationMailSend queues the folder as a mail job and follows it. Start records
 * the job's path and the start time; each Poll then compares where the job lies on disk with the
 * sender's status text. Once Poll has reached Sent or Failed, it gives the same state until the
 * next Start.
 */
#include "export/manual_packaging.h"

#include "base/helpers.h"
#include "base/text.h"
#include "mail/send_mail_thread.h"

namespace tambo::xmlexport {

namespace fs = std::filesystem;

bool PackageManualExport(const ExportOutcome& worker, const fs::path& exportFolder,
                         const std::string& folderName, const AutoExportMail::PdfMaker& makePdf,
                         base::Logger& log, std::string& result) {
    if (!worker.success) {
        result = worker.error;
        return false;
    }
    std::string error;
    // The PDF comes before the ZIP step, so when it fails the ".p7b" files have not yet been moved
    // into an archive.
    if (!makePdf(exportFolder, error)) {
        log.LogError("Eroare GeneratePDF Daisy: " + error);
        result = "Eroare la generarea PDF-ului:\n" + error;
        return false;
    }
    if (!base::ZipMoveFiles(exportFolder, exportFolder / (folderName + ".zip"), "p7b", error)) {
        result = "Eroare la crearea arhivei ZIP:\n" + error;
        return false;
    }
    // Clears any text left from an earlier call, so success always comes with an empty result.
    result.clear();
    return true;
}

DeclarationMailSend::DeclarationMailSend(mail::MailFolders& folders, StatusSource status,
                                         std::string subjectSetting, std::chrono::milliseconds limit)
    : m_folders(folders),
      m_status(std::move(status)),
      m_subjectSetting(std::move(subjectSetting)),
      m_limit(limit) {}

bool DeclarationMailSend::Start(const fs::path& exportFolder, const std::string& folderName,
                                const std::string& address, std::chrono::steady_clock::time_point now,
                                std::string& error) {
    const std::string subject = m_subjectSetting + " Export A4200 XML " + folderName;
    const std::string body = "In atasament gasiti exportul XML casa de marcat " + folderName;
    std::string reason;
    // m_job receives the job's path, which the later polls look for. On failure the state is Idle,
    // so Poll returns at once and leaves its line untouched.
    if (!m_folders.QueueNewMail(folderName, address, subject, body, exportFolder, m_job, reason)) {
        error = "Eroare la trimitere:" + reason;
        m_state = State::Idle;
        return false;
    }
    m_address = address;
    m_started = now;
    // Restarts the dots, so a second mail begins with one dot again.
    m_ticks = 0;
    m_state = State::Waiting;
    return true;
}

bool DeclarationMailSend::StillInOutBox() const {
    std::error_code ec;
    // Only the path the job was queued at is tested, so a job moved elsewhere counts as gone.
    return fs::exists(m_job, ec);
}

std::optional<fs::path> DeclarationMailSend::FiledAsError() const {
    fs::path errorBox;
    std::string error;
    std::error_code ec;
    // The match is by folder name: a filed job keeps the name it had in "OutBox".
    if (m_folders.GetErrorBoxFolder(errorBox, error) && fs::exists(errorBox / m_job.filename(), ec)) {
        return errorBox / m_job.filename();
    }
    return std::nullopt;
}

DeclarationMailSend::State DeclarationMailSend::Poll(std::chrono::steady_clock::time_point now,
                                                     std::string& line) {
    if (m_state != State::Waiting) {
        return m_state;
    }
    std::string status = m_status();
    const bool inOutBox = StillInOutBox();
    // "ALL SENT" from a round that ran before this job was queued says nothing about it.
    if (inOutBox && status == mail::kStatusAllSent) {
        status.clear();
    }
    // Waiting needs all three: the job in place, no status and time left. With the default limit,
    // 34.9 s still waits, while at 35.0 s the comparison is false and the job, still in "OutBox",
    // ends as Failed.
    if (inOutBox && status.empty() && now - m_started < m_limit) {
        static const char* const kDots[] = {" .", " ..", " ...", ""};
        // Ticks 0, 1, 2 and 3 show one, two, three and no dots, then the cycle repeats.
        line = "Se trimite mail catre " + m_address + kDots[m_ticks++ % 4];
        return m_state;
    }
    // A job the sender filed in ErrorBox (a fault of its content) has left "OutBox" too, but it
    // was not sent: its reason is in the sender's status, or in the job's error file.
    const std::optional<fs::path> filed = inOutBox ? std::nullopt : FiledAsError();
    if (filed) {
        // An empty status or "ALL SENT" cannot explain a filed job, so the text is read from the
        // job's own error file.
        if (status.empty() || status == mail::kStatusAllSent) {
            std::string readError;
            base::ReadFileBytes(*filed / mail::kErrorFile, status, readError);
        }
        line = "Eroare: " + status;
        m_state = State::Failed;
    } else if (inOutBox) {
        line = "Eroare: " + status;
        m_state = State::Failed;
    } else {
        // Reached when the job is in neither "OutBox" nor "ErrorBox", which is taken as sent.
        line = "Email trims cu succes catre " + m_address;
        m_state = State::Sent;
    }
    return m_state;
}

}  // namespace tambo::xmlexport
