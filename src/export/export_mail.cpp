/*
 * Turns the outcome of the automatic monthly export into a mail job for the sender.
 * ClearXMLTempFolder prepares an empty folder before the export fills it; afterwards one of the
 * three Finished methods takes over. On success the job gets its destinations, body, declaration,
 * archive and subject in that order, and the in-progress file goes last, so a step that ends the
 * work early leaves the job unreleased. The automatic flag and the stored month are the state
 * shared between calls: the flag blocks a second start, the month decides when the next export is
 * due.
 */
#include "export/export_mail.h"

#include <algorithm>

#include "base/helpers.h"
#include "export/export_period.h"

namespace tambo::xmlexport {

namespace fs = std::filesystem;

namespace {

constexpr char kSuccess[] = "FinishedXMLFileExtractSuccess:";
constexpr char kNoReports[] = "FinishedEmailXMLNoReports: ";

// Takes the month first, while YearMonth takes the year first: MonthId(3, 2024) gives "202403".
std::string MonthId(int month, int year) {
    return YearMonthText(YearMonth{year, month});
}

// "3 2024": month and year as the mails write them, without a leading zero.
std::string MonthAndYear(int month, int year) {
    return std::to_string(month) + " " + std::to_string(year);
}

// Looks only at the folder's own entries, not inside subfolders. A folder that cannot be opened
// sets ec, which ends the loop and counts as holding no file.
bool HoldsAFile(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            return true;
        }
    }
    return false;
}

}  // namespace

AutoExportMail::AutoExportMail(base::Settings& settings, base::Logger& log, const base::Clock& clock,
                               DestinationSource destinations, PdfMaker makePdf)
    : m_settings(settings),
      m_log(log),
      m_folders(log, clock),
      m_destinations(std::move(destinations)),
      m_makePdf(std::move(makePdf)) {}

// Used both to prepare the folder and to find it again after the export; files already in it are
// kept.
bool AutoExportMail::TempFolder(fs::path& folder, std::string& error) {
    fs::path root;
    if (!m_folders.GetGeneralMailFolder(root, error)) {
        return false;
    }
    folder = root / kTempXmlFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The result is judged by what is on disk, not by the code from create_directories: an
    // existing folder passes, while a file or a symbolic link in its place is refused.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) {
        error = "Error Creating XML_Temp_Folder:" + folder.string();
        return false;
    }
    return true;
}

// The first TempFolder call gives the path and refuses a link before anything is deleted; the last
// one makes the folder anew.
bool AutoExportMail::ClearXMLTempFolder(fs::path& folder, std::string& error) {
    if (!TempFolder(folder, error)) {
        m_log.LogError(error);
        return false;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) {
        error = "ClearXMLTempFolder:" + ec.message();
        m_log.LogError(error);
        return false;
    }
    return TempFolder(folder, error);
}

// Asks the source again at each call, so a changed address list counts at once. The whole list is
// handed back, not only the monthly entries; an unset source gives an empty list and false.
bool AutoExportMail::AnyMonthlyDestination(std::vector<mail::DestinationEmailAddress>& destinations) const {
    destinations = m_destinations ? m_destinations() : std::vector<mail::DestinationEmailAddress>{};
    return std::any_of(destinations.begin(), destinations.end(),
                       [](const auto& d) { return d.monthlyExport; });
}

// The && order matters: job.folder is filled by the first call and used by the second.
bool AutoExportMail::CreateJob(int month, int year,
                               const std::vector<mail::DestinationEmailAddress>& destinations,
                               mail::MailJob& job, std::string& error) {
    const std::string name = mail::MakeDocumentName(mail::DocumentKind::MonthlyExport, MonthId(month, year));
    return m_folders.CreateOutBoxFolderDocumentName(name, job, error) &&
           mail::MailFolders::WriteDestinations(mail::DocumentKind::MonthlyExport, destinations, job.folder,
                                                error);
}

std::string AutoExportMail::Subject(int month, int year) const {
    return m_settings.Get(base::keys::kEMailSubject).GetValue() + " Export XML Luna " +
           MonthAndYear(month, year);
}

// Stores the exported month, not the current one: an export made in March 2024 stores "202402",
// and WeNeedToSendXMLReports then finds nothing due until April. A failed save is logged and does
// not reach the callers.
void AutoExportMail::MarkMonthDone(int month, int year) {
    base::Setting& last = m_settings.Get(base::keys::kDateLastAutoXml);
    last.SetValue(MonthId(month, year));
    std::string error;
    if (!last.SaveToLocalStorage(error)) {
        m_log.LogError(error);
    }
}

void AutoExportMail::FinishedXMLFileExtractSuccess(int month, int year) {
    std::vector<mail::DestinationEmailAddress> destinations;
    fs::path temp;
    std::string error;
    mail::MailJob job;
    const std::string monthYear = MonthAndYear(month, year);
    if (!AnyMonthlyDestination(destinations)) {
        m_automatic = false;
        return;
    }
    if (!TempFolder(temp, error)) {
        m_log.LogError(std::string(kSuccess) + " " + error);
        m_automatic = false;
        return;
    }
    // An export that succeeded but left no file closes the month without a mail, so it is not
    // tried again.
    if (!HoldsAFile(temp)) {
        MarkMonthDone(month, year);
        m_automatic = false;
        return;
    }
    if (!CreateJob(month, year, destinations, job, error)) {
        m_log.LogError(kSuccess + error);
        m_automatic = false;
        return;
    }
    if (!mail::MailFolders::WriteBody(
            job.folder, "In atasament gasiti exportul XML casa de marcat pentru luna " + monthYear, error)) {
        m_log.LogError(std::string(kSuccess) + " " + error);
        m_automatic = false;
        return;
    }
    Stage("Se genereaza declaratia PDF");
    // The declaration goes beside the archive; without it the mail still carries the export.
    if (m_makePdf && m_makePdf(temp, error)) {
        std::error_code ec;
        fs::copy_file(temp / kDeclarationPdfName, job.attachments / kDeclarationPdfName,
                      fs::copy_options::overwrite_existing, ec);
        if (ec) {
            m_log.LogError("Eroare GeneratePDF: " + ec.message());
        } else {
            // The declaration has its own attachment, so it is taken out before the folder is
            // zipped. When the copy fails it stays in the folder and is there for the archive.
            fs::remove(temp / kDeclarationPdfName, ec);
        }
    } else {
        m_log.LogError("Eroare GeneratePDF: " + (m_makePdf ? error : std::string("no PDF maker")));
    }
    Stage("Se arhiveaza fisierele exportului");
    const fs::path archive =
        job.attachments / ("Arhiva_XML_" + std::to_string(month) + "_" + std::to_string(year) + ".zip");
    // Unlike the declaration, the archive is required: without it the job stays unreleased and the
    // month unmarked, so the month is still due at a later check.
    if (!base::ZipFolder(temp, archive, error)) {
        m_log.LogError(std::string(kSuccess) + " " + error);
        m_automatic = false;
        return;
    }
    // The || stops at the first failure, so the in-progress file is removed only once the subject
    // is written.
    if (!mail::MailFolders::WriteSubject(job.folder, Subject(month, year), error) ||
        !mail::MailFolders::DeleteInProgressFile(job.folder, error)) {
        m_log.LogError(std::string(kSuccess) + " " + error);
        m_automatic = false;
        return;
    }
    Stage("E-mailul exportului " + monthYear + " asteapta trimiterea");
    MarkMonthDone(month, year);
    m_automatic = false;
}

// Sends a notice in place of an archive. The steps are chained with ||, so the first failure skips
// the rest, the release included, and its reason is what gets logged. A released notice marks the
// month, so it is not sent twice.
void AutoExportMail::FinishedEmailXMLNoReports(int month, int year) {
    std::vector<mail::DestinationEmailAddress> destinations;
    std::string error;
    mail::MailJob job;
    const std::string monthYear = MonthAndYear(month, year);
    if (!AnyMonthlyDestination(destinations)) {
        m_automatic = false;
        return;
    }
    if (!CreateJob(month, year, destinations, job, error) ||
        !mail::MailFolders::WriteBody(
            job.folder,
            "In luna " + monthYear +
                " nu au fost inregistrate rapoarte Z pe casa de marcat.\r\n\r\n"
                "Prin urmare, nu exista fisiere XML de exportat sau transmis pentru "
                "aceasta perioada.",
            error) ||
        !mail::MailFolders::WriteSubject(job.folder, Subject(month, year) + " - fara rapoarte Z", error) ||
        !mail::MailFolders::DeleteInProgressFile(job.folder, error)) {
        m_log.LogError(kNoReports + error);
        m_automatic = false;
        return;
    }
    MarkMonthDone(month, year);
    m_automatic = false;
}

// Leaves the stored month alone: with the flag cleared, the next check finds the same month due
// and starts over.
void AutoExportMail::FinishedWithError(const std::string& error) {
    m_automatic = false;
    m_log.LogError("Error XML AutoExport:" + error);
}

}  // namespace tambo::xmlexport
