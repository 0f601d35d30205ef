/*
 * Asks the update server for its version, shows the answer in the update bar and, on request,
 * downloads, tries and swaps in a newer program before calling for a restart. CheckForUpdates
 * starts a query that ends in QueryEnded, which stores the version DownloadNewVersion needs; the
 * download ends in DownloadEnded, which does the swap. Worker threads change the bar and the other
 * members only through functions posted to the loop, and these test the shared alive flag first.
 */
#include "update/self_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/process.h"
#include "base/text.h"
#include "base/version.h"
#include "update/signed_download.h"
#include "update/version_update_thread.h"

namespace tambo::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOnlineCaption = "Versiune Online: ";
constexpr std::string_view kNoServerText = "serverul de actualizari nu este setat (UPDATE_SERVER)";
constexpr std::string_view kPackageNote =
    "Tambo Daisy este instalat din pachet: versiunile noi vin prin managerul de pachete";
constexpr std::string_view kCheckOnlyNote =
    "Tambo Daisy ruleaza fara ferestre: versiunile noi nu se instaleaza automat";
constexpr std::size_t kMaxVersionTextLength = 32;
constexpr std::size_t kMaxVersionOutputBytes = 4096;

std::string ErrnoText(const fs::path& path) {
    return path.string() + ": " + std::strerror(errno);
}

// Flushes the folder's entries so that a rename survives a power failure. It is best effort: the
// caller has already made the change and gets no error.
void SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::string VersionText(int major, int build) {
    return std::to_string(major) + "." + std::to_string(build);
}

std::string LocalVersionText() {
    return VersionText(base::kVersionMajor, base::kVersionBuild);
}

// Only digits and inner dots pass: "1.250" and "1..2" are accepted, while ".5", "5." and "1.2b"
// are not. An error page sent as the answer is turned away here as well.
bool ValidVersionText(std::string_view text) {
    if (text.empty() || text.size() > kMaxVersionTextLength || text.front() == '.' || text.back() == '.') {
        return false;
    }
    for (const char c : text) {
        if (c != '.' && (c < '0' || c > '9')) {
            return false;
        }
    }
    return true;
}

UpdateMode DetectUpdateMode(const fs::path& executable, bool headless, const fs::path& dpkgInfoFolder) {
    std::error_code ec;
    // The program may have been started through a link while the package list holds the real path,
    // so both spellings are compared. A list that cannot be opened gives no lines and decides
    // nothing.
    const fs::path canonical = fs::weakly_canonical(executable, ec);
    std::ifstream list(dpkgInfoFolder / std::string(kPackageListName));
    for (std::string line; std::getline(list, line);) {
        if (line == executable.string() || (!canonical.empty() && line == canonical.string())) {
            return UpdateMode::PackageManaged;
        }
    }
    // The swap renames inside the folder, so the folder must be writable as well as the file.
    // Without that the answer is PackageManaged too, even when no package lists the program.
    if (::access(executable.parent_path().c_str(), W_OK) != 0 || ::access(executable.c_str(), W_OK) != 0) {
        return UpdateMode::PackageManaged;
    }
    return headless ? UpdateMode::CheckOnly : UpdateMode::Apply;
}

bool RunsAsVersion(const fs::path& file, std::string_view expected, std::chrono::milliseconds limit,
                   std::string& error) {
    std::string output;
    const base::ProcessResult run = base::RunProcessCapture({file.string(), "--version"}, file.parent_path(),
                                                            limit, kMaxVersionOutputBytes, output);
    if (run.end != base::ProcessResult::End::Exited) {
        error = "programul descarcat nu a raspuns la --version (" + run.error + ")";
        return false;
    }
    if (run.exitCode != 0) {
        error = "programul descarcat a iesit cu codul " + std::to_string(run.exitCode) + " la --version";
        return false;
    }
    // Only the last word of the first line counts: "Name 1.250" gives "1.250", and a line without
    // blanks is taken whole. Output without a line break is a single line, as find then returns
    // npos.
    const std::string firstLine = base::Trim(output.substr(0, output.find('\n')));
    const std::size_t blank = firstLine.find_last_of(" \t");
    const std::string version = blank == std::string::npos ? firstLine : firstLine.substr(blank + 1);
    // The texts must match exactly, so "1.25" does not pass for "1.250".
    if (version != expected) {
        error = "programul descarcat are versiunea \"" + version + "\" in loc de " + std::string(expected);
        return false;
    }
    return true;
}

bool SwapProgram(const fs::path& program, const fs::path& newFile, const fs::path& oldFile,
                 std::string& error) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a file is refused as well. A missing file
    // gets the same answer.
    if (!fs::is_regular_file(fs::symlink_status(newFile, ec))) {
        error = newFile.string() + " nu exista";
        return false;
    }
    // link needs a free name, so the old program of an earlier update goes first. A missing file
    // is no error for remove.
    fs::remove(oldFile, ec);
    if (ec) {
        error = "nu se poate sterge " + oldFile.string() + ": " + ec.message();
        return false;
    }
    // A second name keeps the running program reachable as the old one without ever moving it.
    if (::link(program.c_str(), oldFile.c_str()) != 0) {
        // Not every file system has hard links; a copy serves then.
        fs::copy_file(program, oldFile, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            error =
                "nu se poate pastra " + program.string() + " ca " + oldFile.string() + ": " + ec.message();
            // Removes what a broken copy may have left. This call overwrites ec, so the message
            // has to be built before it.
            fs::remove(oldFile, ec);
            return false;
        }
    }
    // rename replaces the name in one step: the path leads to the old program or to the new one,
    // with no moment in between without a program. If it fails, the running program stays in place
    // and oldFile remains beside it.
    if (::rename(newFile.c_str(), program.c_str()) != 0) {
        error = "nu se poate inlocui " + ErrnoText(program);
        return false;
    }
    SyncFolder(program.parent_path());
    return true;
}

// The parameter is empty after the move, so the body reads from m_services.
SelfUpdate::SelfUpdate(SelfUpdateServices services) : m_services(std::move(services)) {
    m_bar.panelVisible = true;
    m_bar.localText = "Versiune Tambo: " + m_services.localVersion;
    if (m_services.mode == UpdateMode::PackageManaged) {
        m_bar.note = kPackageNote;
    } else if (m_services.mode == UpdateMode::CheckOnly) {
        m_bar.note = kCheckOnlyNote;
    }
}

SelfUpdate::~SelfUpdate() {
    *m_alive = false;
    m_query.reset();
    // The download thread reaches the loop through this object, so it must have ended before the
    // members go. What it has already posted finds the alive flag cleared and does nothing.
    if (m_download.joinable()) {
        m_download.request_stop();
        m_download.join();
    }
}

void SelfUpdate::CheckForUpdates() {
    // Runs at the first call even when that call starts no query, for example because no server is
    // set.
    if (!m_firstCheckDone) {
        m_firstCheckDone = true;
        if (m_services.firstCheck) {
            m_services.firstCheck();
        }
    }
    // One query at a time: a check that comes while another is running changes nothing.
    if (m_query) {
        return;
    }
    // The offer is withdrawn until QueryEnded has judged the new answer.
    m_bar.downloadVisible = false;
    const UpdateSource source = ReadUpdateSource(m_services.settings);
    if (source.server.empty()) {
        // With no online version stored, DownloadNewVersion returns at once.
        m_online.clear();
        m_bar.onlineVisible = true;
        m_bar.onlineText = std::string(kOnlineCaption) + std::string(kNoServerText);
        m_bar.onlineColour = base::LabelColour::Default;
        Show();
        if (m_lastReport != kNoServerText) {
            m_lastReport = kNoServerText;  // said once in the log; the bar keeps saying it
            m_services.log.LogActivity(std::string(kSource) + ": " + std::string(kNoServerText));
        }
        return;
    }
    if (!ValidUpdateServer(source.server)) {
        QueryEnded(false, "", "UPDATE_SERVER nu este un nume de server valid: " + source.server);
        return;
    }
    Show();
    TransferOptions options;
    options.caFile = source.caFile;
    options.maxTextBytes = kMaxVersionAnswerBytes;
    m_query = std::make_unique<Version_Update_Thread>(UpdateUrl(source, kVersionQueryPath), fs::path{},
                                                      Version_Update_Thread::ProgressHandler{}, options);
    m_query->Start([this, alive = m_alive](Version_Update_Thread& worker) {
        // The result is copied into the posted function, because QueryEnded destroys the worker
        // and a reference to it would not last.
        m_services.loop.Post([this, alive, ok = worker.Result() == 1, response = worker.Response(),
                              error = worker.ErrorText()] {
            if (*alive) {
                QueryEnded(ok, response, error);
            }
        });
    });
}

void SelfUpdate::QueryEnded(bool ok, const std::string& response, const std::string& error) {
    m_query.reset();  // its thread is ending; the next tick may start another
    m_bar.onlineVisible = true;
    m_bar.downloadVisible = false;
    const std::string version = base::Trim(response);
    const std::string& local = m_services.localVersion;
    // A transfer can succeed and still bring something that is no version. It then takes the error
    // path, with the fixed text below if error is empty.
    if (ok && !ValidVersionText(version)) {
        ok = false;
    }
    if (!ok) {
        const std::string text =
            std::string(kOnlineCaption) +
            (error.empty() ? "raspunsul serverului nu este un numar de versiune" : error);
        // A version from an earlier check is dropped too, so nothing can be downloaded on the
        // strength of an old answer.
        m_online.clear();
        m_bar.onlineText = text;
        m_bar.onlineColour = base::LabelColour::Red;
        Show();
        Report(text, base::EventKind::Error);
        return;
    }
    m_online = version;
    m_bar.onlineText = std::string(kOnlineCaption) + version;
    // Nothing to offer, so the whole panel is hidden; a later check that finds a different version
    // shows it again.
    if (version == local) {
        m_bar.panelVisible = false;
        m_bar.onlineVisible = false;
        m_bar.localColour = base::LabelColour::Green;
        m_bar.onlineColour = base::LabelColour::Green;
        Show();
        Report("Tambo Daisy este la zi (versiunea " + local + ")", base::EventKind::Success);
        return;
    }
    m_bar.panelVisible = true;
    // Compared as texts, character by character, as the server's numbering expects.
    const bool newer = version > local;
    m_bar.localColour = newer ? base::LabelColour::Red : base::LabelColour::Green;
    m_bar.onlineColour = newer ? base::LabelColour::Green : base::LabelColour::Red;
    // In the other modes the button stays hidden, and the note set by the constructor is added to
    // the report instead.
    m_bar.downloadVisible = newer && m_services.mode == UpdateMode::Apply;
    Show();
    if (newer) {
        std::string text = "Versiune noua disponibila: " + version + " (instalata: " + local + ")";
        if (!m_bar.note.empty()) {
            text += ". " + m_bar.note;
        }
        Report(text, base::EventKind::Info);
    } else {
        Report(
            "Versiunea de pe server (" + version + ") nu este mai noua decat cea instalata (" + local + ")",
            base::EventKind::Plain);
    }
}

void SelfUpdate::DownloadNewVersion() {
    // The conditions that show the button are tested again, since the state may have changed after
    // it was drawn. m_downloading also prevents a second thread: assigning over a running jthread
    // would block here until that one ended.
    if (m_downloading || m_services.mode != UpdateMode::Apply || m_online.empty() ||
        !(m_online > m_services.localVersion)) {
        return;
    }
    const UpdateSource source = ReadUpdateSource(m_services.settings);
    m_downloading = true;
    m_bar.downloadVisible = false;
    m_bar.progressVisible = true;
    m_bar.progress = 0;
    Show();
    if (!ValidUpdateServer(source.server)) {
        // Failures before the thread starts go through DownloadEnded too, so the flag and the bar
        // are reset in one place. No thread is joinable at that point.
        DownloadEnded(false, false, "UPDATE_SERVER nu este un nume de server valid: " + source.server);
        return;
    }
    // A file left by an earlier attempt must not pass for this download.
    const fs::path target = NewProgramPath();
    std::error_code ec;
    fs::remove(target, ec);
    if (ec) {
        DownloadEnded(false, false, "nu se poate sterge " + target.string() + ": " + ec.message());
        return;
    }
    TransferOptions options;
    options.caFile = source.caFile;
    // The thread works on copies taken now. A check that ends during the download may change
    // m_online, but the file is still tested against the version that was asked for.
    m_download = std::jthread([this, alive = m_alive, url = UpdateUrl(source, kProgramDownloadPath), target,
                               key = source.publicKey, options, expected = m_online,
                               limit = m_services.versionRunLimit](std::stop_token stop) {
        SignedFetcher fetcher(key, options);
        std::string error;
        const bool ok = fetcher.DownloadFile(
            url, target, error, stop,
            [this, alive](int position, std::int64_t) {
                m_services.loop.Post([this, alive, position] {
                    // m_downloading is tested as well, so progress that arrives after the end does
                    // not touch the bar.
                    if (*alive && m_downloading) {
                        m_bar.progress = position;
                        Show();
                    }
                });
            },
            // Signed is not enough: it must also run here and be the version the server named.
            [&expected, limit](const fs::path& file, std::string& refusal) {
                std::error_code permissionError;
                // A newly downloaded file need not be executable, and RunsAsVersion has to start
                // it. If the mode cannot be set, the file is refused without being run.
                fs::permissions(file, fs::perms(0755), permissionError);
                std::string detail = permissionError ? permissionError.message() : "";
                if (!permissionError && RunsAsVersion(file, expected, limit, detail)) {
                    return true;
                }
                refusal = "Actualizare refuzata: " + detail;
                return false;
            });
        // Refused is read into the capture now, because the fetcher is gone when the loop runs the
        // function.
        m_services.loop.Post([this, alive, ok, refused = fetcher.Refused(), error] {
            if (*alive) {
                DownloadEnded(ok, refused, error);
            }
        });
    });
}

void SelfUpdate::DownloadEnded(bool ok, bool refused, const std::string& error) {
    if (m_download.joinable()) {
        m_download.join();  // it has posted this as its last step
    }
    m_downloading = false;
    m_bar.progressVisible = false;
    // Shown again whatever the outcome, so a failed download can be tried once more.
    m_bar.downloadVisible = true;
    Show();
    if (!ok) {
        // A refusal carries a complete sentence of its own; other errors get the download caption
        // in front.
        const std::string text = refused ? error : "Eroare download versiune noua:" + error;
        m_services.log.LogError(std::string(kSource) + ": " + text);
        m_services.view.ShowMessageBox(text);
        return;
    }
    const fs::path newFile = NewProgramPath();
    std::error_code ec;
    if (!fs::exists(newFile, ec)) {
        m_services.view.ShowMessageBox("Download terminat dar fisierul nu a fost gasit");
        return;
    }
    std::string swapError;
    if (!SwapProgram(m_services.program, newFile,
                     m_services.program.parent_path() / std::string(kOldProgramName), swapError)) {
        // The program was not replaced, so the unused download is removed. ec is ignored, and
        // swapError still holds the reason to show.
        fs::remove(newFile, ec);
        const std::string text = "Actualizarea nu a putut inlocui programul: " + swapError;
        m_services.log.LogError(std::string(kSource) + ": " + text);
        m_services.view.ShowMessageBox(text);
        return;
    }
    const std::string text = "Versiunea " + m_online + " a fost instalata; Tambo Daisy se reporneste";
    m_services.log.LogActivity(std::string(kSource) + ": " + text);
    m_services.view.ShowEventLine(std::string(kSource), text, base::EventKind::Success, false);
    // restart may be unset. The new program is in place then, but the old one runs on until it is
    // started again.
    if (m_services.restart) {
        m_services.restart(m_services.program);
    }
}

void SelfUpdate::Show() {
    m_services.view.ShowUpdateBar(m_bar);
}

void SelfUpdate::Report(const std::string& text, base::EventKind kind) {
    // Periodic checks tend to give the same text, and only a change is logged and shown: the texts
    // A, A, B, A give three reports.
    if (text == m_lastReport) {
        return;
    }
    m_lastReport = text;
    m_services.log.LogActivity(std::string(kSource) + ": " + text);
    m_services.view.ShowEventLine(std::string(kSource), text, kind, false);
}

// In the program's own folder, so the rename in SwapProgram stays within one file system.
fs::path SelfUpdate::NewProgramPath() const {
    return m_services.program.parent_path() / std::string(kNewProgramName);
}

}  // namespace tambo::update
