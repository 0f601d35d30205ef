/*
 * Builds report mails as job folders in a queue on disk, where a marker file tells the sender that
 * a job is still being written. A job gets its folder, the marker and the attachment folder, then
 * its text files and attachments, and deleting the marker releases it. A fixed document name
 * reuses its folder, while a new mail gets a time-stamped one that must not exist yet.
 * QueueNewMail runs the whole sequence for a new mail; a caller that uses the single steps has to
 * release the job itself.
 */
#include "mail/mail_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <system_error>

#include "base/helpers.h"
#include "base/local_time.h"
#include "base/text.h"

namespace tambo::mail {

namespace fs = std::filesystem;

namespace {

// An existing real folder (never a link to one elsewhere), or a new one.
bool EnsureFolder(const fs::path& folder) {
    // symlink_status describes the link itself and not its target, so a link that leads to a
    // folder is not accepted as one.
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(folder, ec))) {
        return true;
    }
    // Makes one level only, so the parent must exist already. It also returns false without an
    // error code when the folder has appeared in the meantime, which is why the check is repeated
    // below.
    if (fs::create_directory(folder, ec) && !ec) {
        return true;
    }
    // The sender and a producer may both make it at once; the other one's folder serves too.
    return fs::is_directory(fs::symlink_status(folder, ec));
}

bool CreateInProgressFile(const fs::path& jobFolder, std::string& error) {
    // Created in place, never through a temporary file and a rename: the sender would take a
    // folder that holds only the temporary file for a finished job and file it as faulty.
    const fs::path marker = jobFolder / kInProgressFile;
    // Without O_EXCL an existing marker opens normally, as a reused job that was never released
    // needs. O_NOFOLLOW makes the call fail if the name is a link. Nothing is written, because
    // only the file's existence counts.
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "CreateInProgressFile: Error Creating :" + marker.string();
        return false;
    }
    ::close(fd);
    return true;
}

// Marks the job as being built, then gives it its attachment folder.
bool PrepareJob(const MailJob& job, const char* errorPrefix, std::string& error) {
    // The marker comes before the attachment folder. If that folder can't be made, the marker
    // stays and the sender keeps off the unfinished job.
    if (!CreateInProgressFile(job.folder, error)) {
        return false;
    }
    if (!EnsureFolder(job.attachments)) {
        error = errorPrefix + job.attachments.string();
        return false;
    }
    return true;
}

std::string TimeStamp(std::chrono::system_clock::time_point now) {
    const std::tm tm = base::LocalTime(now);
    char text[32];
    // Each part has a fixed width, two digits and four for the year, which makes 19 characters
    // with the underscores and fits the buffer.
    std::strftime(text, sizeof text, "%d_%m_%Y_%H_%M_%S", &tm);
    return text;
}

}  // namespace

std::string MakeDocumentName(DocumentKind kind, std::string_view identifier) {
    std::string id = base::Trim(identifier);
    // The test also guards the subtraction, which would wrap around for a longer identifier. "42"
    // becomes "000042", an empty one "000000", and one of six or more characters is kept whole.
    if (id.size() < 6) {
        id.insert(0, 6 - id.size(), '0');
    }
    return (kind == DocumentKind::ZReport ? "Z_" : "XML_") + id;
}

MailFolders::MailFolders(base::Logger& log, const base::Clock& clock) : m_log(log), m_clock(clock) {}

bool MailFolders::GetGeneralMailFolder(fs::path& folder, std::string& error) {
    folder = m_log.AppFolder() / kMailFolder;
    if (!EnsureFolder(folder)) {
        error = "Error Creating GeneralMailFolder:" + folder.string();
        m_log.LogError(error);
        return false;
    }
    return true;
}

bool MailFolders::Subfolder(const char* name, const char* errorPrefix, fs::path& folder, std::string& error) {
    fs::path root;
    // The root is made first because EnsureFolder doesn't create missing parents. Its failure is
    // already logged and described in error; a failure of the subfolder below is reported through
    // error only.
    if (!GetGeneralMailFolder(root, error)) {
        return false;
    }
    folder = root / name;
    if (!EnsureFolder(folder)) {
        error = errorPrefix + folder.string();
        return false;
    }
    return true;
}

bool MailFolders::GetOutBoxFolder(fs::path& folder, std::string& error) {
    return Subfolder(kOutBoxFolder, "Error Creating MailOutBoxFoderPath:", folder, error);
}

bool MailFolders::GetErrorBoxFolder(fs::path& folder, std::string& error) {
    return Subfolder("ErrorBox", "Error Creating MailErrorBoxFoderPath:", folder, error);
}

bool MailFolders::GetSentBoxFolder(fs::path& folder, std::string& error) {
    return Subfolder("SentBox", "Error Creating MailSentBoxFoderPath:", folder, error);
}

bool MailFolders::CreateOutBoxFolderDocumentName(const std::string& name, MailJob& job, std::string& error) {
    fs::path outBox;
    if (!GetOutBoxFolder(outBox, error)) {
        return false;
    }
    job.folder = outBox / name;
    job.attachments = job.folder / kAttachmentsFolder;
    std::error_code ec;
    // An existing job folder is not emptied: files of its earlier build stay until the caller
    // replaces them.
    const bool existed = fs::is_directory(fs::symlink_status(job.folder, ec));
    if (!existed && !EnsureFolder(job.folder)) {
        error = "CreateOutBoxFolderDocumentName: Error Creating :" + job.folder.string();
        return false;
    }
    // A reused job may already be released: marked again, so the sender leaves it alone while it
    // is rewritten (the producer releases it again at its end).
    return PrepareJob(job, "CreateOutBoxFolderDocumentName: Error Creating :", error);
}

bool MailFolders::CreateEmailFolderForNewMail(const std::string& name, MailJob& job, std::string& error) {
    fs::path outBox;
    if (!GetOutBoxFolder(outBox, error)) {
        return false;
    }
    // The stamp is exact to the second, so two mails of the same name within one second ask for
    // the same folder and the second one is refused.
    job.folder = outBox / (name + "_at_" + TimeStamp(m_clock.Now()));
    job.attachments = job.folder / kAttachmentsFolder;
    std::error_code ec;
    // EnsureFolder would accept an existing folder and mix two mails in one job. create_directory
    // returns false without an error code in that case, so the result has to be tested as well as
    // ec.
    if (!fs::create_directory(job.folder, ec) || ec) {
        error = "Error Creating CreateEmailFolderForNewMail:" + job.folder.string();
        m_log.LogError(error);
        return false;
    }
    return PrepareJob(job, "CreateEmailFolderForNewMail: Error Creating :", error);
}

bool MailFolders::WriteDestinations(DocumentKind kind,
                                    const std::vector<DestinationEmailAddress>& destinations,
                                    const fs::path& jobFolder, std::string& error) {
    std::string text;
    for (const DestinationEmailAddress& entry : destinations) {
        // exportWithEveryZ has no say here; an entry with only that flag receives neither kind of
        // mail.
        if (kind == DocumentKind::ZReport ? entry.zReports : entry.monthlyExport) {
            // The line break goes before each address except the first, so the text has one
            // address per line and no empty line at its end.
            text += (text.empty() ? "" : "\n") + entry.address;
        }
    }
    // Having no recipient is a failure and leaves no empty file. The job's marker isn't touched,
    // so the job stays held back unless the caller releases it.
    if (text.empty()) {
        error = kind == DocumentKind::ZReport ? "No destinations are available for Email-Z Reporting"
                                              : "No destinations are available for XML Reporting";
        return false;
    }
    return WriteDestinationText(jobFolder, text, error);
}

bool MailFolders::WriteDestinationText(const fs::path& jobFolder, const std::string& text,
                                       std::string& error) {
    return base::WriteTextFile(text, jobFolder / "destination.txt", error);
}

bool MailFolders::WriteSubject(const fs::path& jobFolder, const std::string& text, std::string& error) {
    return base::WriteTextFile(text, jobFolder / "subject.txt", error);
}

bool MailFolders::WriteBody(const fs::path& jobFolder, const std::string& text, std::string& error) {
    return base::WriteTextFile(text, jobFolder / "body.txt", error);
}

bool MailFolders::DeleteInProgressFile(const fs::path& jobFolder, std::string& error) {
    std::error_code ec;
    // Removing a file that is not there is no error, so a second release succeeds too. The check
    // that follows makes sure the name is really gone, since a leftover marker would hold the job
    // back for good.
    fs::remove(jobFolder / kInProgressFile, ec);
    if (ec || fs::exists(fs::symlink_status(jobFolder / kInProgressFile, ec))) {
        error = "DeleteInProgressFile: Error Deleting :" + (jobFolder / kInProgressFile).string();
        return false;
    }
    return true;
}

bool MailFolders::QueueNewMail(const std::string& name, const std::string& destinations,
                               const std::string& subject, const std::string& body,
                               const fs::path& attachmentFolder, fs::path& jobFolder, std::string& error) {
    MailJob job;
    // The chain stops at the first failure. If the marker was already made, the half-built folder
    // remains in the outbox with it, and jobFolder is left unchanged.
    if (!CreateEmailFolderForNewMail(name, job, error) ||
        !WriteDestinationText(job.folder, destinations, error) || !WriteSubject(job.folder, subject, error) ||
        !WriteBody(job.folder, body, error)) {
        return false;
    }
    // A failed copy is not fatal: the mail goes without it.
    std::error_code ec;
    // An empty path means a mail without attachments. Otherwise the folder's contents, subfolders
    // included, go straight into the attachment folder, which exists by now.
    if (!attachmentFolder.empty()) {
        fs::copy(attachmentFolder, job.attachments,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    }
    // Has to follow the copy: once the marker is gone the sender may take the job, and later files
    // could miss the mail.
    if (!DeleteInProgressFile(job.folder, error)) {
        return false;
    }
    jobFolder = job.folder;
    return true;
}

}  // namespace tambo::mail
