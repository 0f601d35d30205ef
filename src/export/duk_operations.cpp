/*
 * Keeps the DUK folder in step with the update server. One pass, on its own thread, fetches the
 * online version list, compares it with "duk.ini", downloads and extracts the archives that
 * differ, merges them into the DUK folder and saves the new versions last. The steps share a Pass
 * object and run in that fixed order, each stopping the pass by returning false. Because versions
 * are saved only at the end, a pass that fails earlier leaves the old ones on record and the next
 * pass finds the same differences. Settings and the view are reached through the main thread's
 * event loop.
 */
#include "export/duk_operations.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "base/ini_file.h"
#include "base/text.h"
#include "update/signed_download.h"

namespace tambo::xmlexport {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDukSection = "DUK";
constexpr std::string_view kVersionsPath = "/services/DUK/DUK.versions";
constexpr std::string_view kArchivesPath = "/services/DUK/";
constexpr std::string_view kUpToDate = "DUK is up to date";
constexpr std::string_view kExtractFailed = "ErrorExtracting Archive";
constexpr std::string_view kNoServer =
    "DUK nu se actualizeaza: nu este configurat serverul de actualizari (UPDATE_SERVER)";

// A name that stays one file inside "temp".
bool PlainFileName(std::string_view name) {
    // Refusing a leading dot rules out "." and "..", and keeps archive names apart from the
    // dot-prefixed working entries that RemoveLeftovers deletes.
    if (name.empty() || name.front() == '.') {
        return false;
    }
    for (const char c : name) {
        // The cast matters where char is signed: bytes of 0x80 and up would be negative and be
        // refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == ':') {
            return false;
        }
    }
    return true;
}

bool ParseComponent(const std::string& line, DukComponent& component) {
    const std::size_t equals = line.find('=');
    if (!base::StartsWithIgnoreCase(line, "DUK") || equals == std::string::npos) {
        return false;
    }
    // The INI file keeps names and values trimmed: compared untrimmed, a blank would mean an
    // update on every run.
    component.name = base::Trim(line.substr(0, equals));
    component.version = base::Trim(line.substr(equals + 1));
    // The first four characters are a prefix that the archive name drops: "DUK_lib=3" gives name
    // "DUK_lib", version "3" and archive "lib.rar". A name of four characters or fewer would leave
    // nothing before ".rar".
    if (component.name.size() <= 4) {
        return false;
    }
    component.archive = component.name.substr(4) + ".rar";
    // The archive name comes from the server's list and is later joined to the temp folder's path,
    // so a separator in it must fail here.
    return PlainFileName(component.archive);
}

std::string LocalVersion(const base::IniFile::Entries& entries, const std::string& name) {
    for (const auto& [key, value] : entries) {
        if (base::EqualsIgnoreCase(key, name)) {
            return value;
        }
    }
    // A component not yet in "duk.ini" reads as an empty version, so it differs from a non-empty
    // online one and gets downloaded.
    return "";
}

// Leftovers of a pass that ended with the program: half downloads and extraction folders.
void RemoveLeftovers(const fs::path& tempFolder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tempFolder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".extract-") || name.starts_with(".tmp-")) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

// Every pair written into a copy beside "duk.ini" that then takes its name: the file changes in
// one rename or not at all.
bool SaveVersions(const fs::path& iniPath, const std::vector<DukComponent>& components, std::string& error) {
    std::string bytes;
    std::error_code ec;
    // A missing "duk.ini" is normal and starts from empty bytes; one that exists but can't be read
    // ends the save, since going on would lose its other content.
    if (fs::exists(iniPath, ec) && !base::ReadFileBytes(iniPath, bytes, error)) {
        return false;
    }
    fs::path staging = iniPath;
    staging += ".new";
    base::IniFile ini(staging);
    // The copy starts with the present content, so sections and keys not in the component list
    // survive. After the first failed write, ok short-circuits the remaining ones and error keeps
    // the first cause.
    bool ok = base::WriteFileAtomic(staging, bytes, error);
    for (const DukComponent& component : components) {
        ok = ok && ini.WriteString(kDukSection, component.name, component.version, error);
    }
    if (ok && std::rename(staging.c_str(), iniPath.c_str()) != 0) {
        error = "cannot replace " + iniPath.string();
        ok = false;
    }
    // Reached with the copy still under its staging name, so it is deleted and "duk.ini" stays as
    // it was.
    if (!ok) {
        fs::remove(staging, ec);
    }
    return ok;
}

}  // namespace

fs::path DukFolder(const fs::path& appFolder) {
    return appFolder / "DUK";
}

fs::path DukIniPath(const fs::path& appFolder) {
    return appFolder / "duk.ini";
}

bool EnsureDukFolder(const fs::path& dukFolder, base::Logger& log, std::string& error) {
    // The parent comes first, so a failure there is reported with its own prefix rather than as a
    // problem with "temp".
    const std::pair<fs::path, const char*> folders[] = {
        {dukFolder, "Error Creating GeneralDUKFolder:"},
        {dukFolder / "temp", "Error Creating DUK_Temp_Folder:"},
    };
    for (const auto& [folder, prefix] : folders) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        // The outcome is judged by whether the folder is there, because create_directories also
        // returns false when it already existed.
        if (!fs::is_directory(folder, ec)) {
            error = prefix + folder.string();
            log.LogError(error);
            return false;
        }
    }
    return true;
}

bool ParseDukVersions(std::string_view text, std::vector<DukComponent>& components, std::string& error) {
    // Trimming first keeps a final newline from producing an empty last line, which ParseComponent
    // would refuse.
    const std::vector<std::string> lines = base::SplitLines(base::Trim(text));
    if (lines.empty()) {
        error = "GetOnlineVersions: list of files is empty";
        return false;
    }
    components.clear();
    for (const std::string& line : lines) {
        DukComponent component;
        if (!ParseComponent(line, component)) {
            // One bad line rejects the whole list. The components parsed before it stay in the
            // vector, so callers must not use it after a false return.
            error = "GetOnlineVersions: " + line + " does not look like a DUK_FILE";
            return false;
        }
        components.push_back(std::move(component));
    }
    return true;
}

// The running state of one pass, step by step.
struct DUKOperations::Pass {
    std::stop_token stop;
    fs::path dukFolder;
    fs::path tempFolder;
    update::UpdateSource source;
    // The complete list from the server; toUpdate is the part of it whose version differs locally.
    // SaveVersions gets this full list.
    std::vector<DukComponent> online;
    std::vector<DukComponent> toUpdate;
    // Extraction folders this pass owns; Run deletes them however the pass ends.
    std::vector<fs::path> extracted;
};

DUKOperations::DUKOperations(base::Settings& settings, base::Logger& log, base::AppView& view,
                             base::EventLoop& loop, fs::path appFolder, update::ExtractionLimits limits)
    : m_settings(settings),
      m_log(log),
      m_view(view),
      m_loop(loop),
      m_appFolder(std::move(appFolder)),
      m_limits(limits) {}

DUKOperations::~DUKOperations() {
    // The thread uses this object's members, so it has to end before they are destroyed. The stop
    // request comes first so that Join doesn't wait for a full pass.
    RequestStop();
    Join();
}

void DUKOperations::Start() {
    // The flag is not reset when the pass ends, so a later Start on the same object does nothing.
    if (m_started) {
        return;
    }
    m_started = true;
    m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void DUKOperations::RequestStop() {
    m_thread.request_stop();
}

void DUKOperations::Join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool DUKOperations::Run(std::stop_token stop) {
    Pass pass;
    pass.stop = std::move(stop);
    pass.dukFolder = DukFolder(m_appFolder);
    pass.tempFolder = pass.dukFolder / "temp";
    std::string error;
    bool ok = false;
    // An exception leaving the thread's function would terminate the program, so it becomes an
    // error text here, and the cleanup below still runs.
    try {
        ok = RunPass(pass, error);
    } catch (const std::exception& e) {
        error = e.what();
        m_log.LogError("DUKUpdater: " + error);
    }
    for (const fs::path& folder : pass.extracted) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // A pass stopped with the program says nothing more.
    if (!ok && !error.empty() && !pass.stop.stop_requested()) {
        Report(error, base::EventKind::Error);
    }
    return ok;
}

bool DUKOperations::RunPass(Pass& pass, std::string& error) {
    if (!EnsureDukFolder(pass.dukFolder, m_log, error)) {
        return false;
    }
    // On the main thread, where the settings are kept; nothing thrown there may escape.
    m_loop.RunSync([&] {
        try {
            pass.source = update::ReadUpdateSource(m_settings);
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    if (!error.empty()) {
        return false;
    }
    if (pass.source.server.empty()) {
        Report(std::string(kNoServer), base::EventKind::Progress);
        // False with an empty error: Run then adds no error line to the notice just shown.
        return false;
    }
    if (!GetOnlineVersions(pass, error) || !BuildUpdateList(pass, error)) {
        return false;
    }
    // With nothing to update, "duk.ini" is not rewritten and the pass goes straight to its success
    // line.
    if (!pass.toUpdate.empty()) {
        if (!DownloadArchives(pass, error) || !ExtractArchives(pass, error)) {
            return false;
        }
        std::string reason;
        if (!SaveVersions(DukIniPath(m_appFolder), pass.online, reason)) {
            error = "DUK Saving Local Version:" + reason;
            return false;
        }
    }
    Report(std::string(kUpToDate), base::EventKind::Success);
    return true;
}

bool DUKOperations::GetOnlineVersions(Pass& pass, std::string& error) {
    Report("Getting server verions", base::EventKind::Progress);
    std::string text;
    std::string reason;
    // The server name is checked before a URL is built from it. Both branches report failure
    // through reason, so the check below covers them together.
    if (!update::ValidUpdateServer(pass.source.server)) {
        reason = "invalid update server name \"" + pass.source.server + "\"";
    } else {
        update::TransferOptions options;
        options.caFile = pass.source.caFile;
        update::SignedFetcher fetcher(pass.source.publicKey, options);
        fetcher.FetchText(update::UpdateUrl(pass.source, kVersionsPath), text, reason, pass.stop);
    }
    if (!reason.empty()) {
        error = "Download Versions Error: " + reason;
        return false;
    }
    return ParseDukVersions(text, pass.online, error);
}

bool DUKOperations::BuildUpdateList(Pass& pass, std::string& error) {
    Report("Building List of Files to download", base::EventKind::Progress);
    base::IniFile ini(DukIniPath(m_appFolder));
    base::IniFile::Entries local;
    std::string reason;
    if (!ini.ReadSection(kDukSection, local, reason)) {
        error = "DUK Loading Local Version:" + reason;
        return false;
    }
    for (const DukComponent& component : pass.online) {
        // Tests for inequality, not for a higher number, so a server that lists an older version
        // brings that one back.
        if (LocalVersion(local, component.name) != component.version) {
            pass.toUpdate.push_back(component);
        }
    }
    return true;
}

bool DUKOperations::DownloadArchives(Pass& pass, std::string& error) {
    std::error_code ec;
    fs::create_directories(pass.tempFolder, ec);
    if (!fs::is_directory(pass.tempFolder, ec)) {
        error = "Error Creating DUK_Temp_Folder:" + pass.tempFolder.string();
        m_log.LogError(error);
        return false;
    }
    RemoveLeftovers(pass.tempFolder);
    update::TransferOptions options;
    options.caFile = pass.source.caFile;
    update::SignedFetcher fetcher(pass.source.publicKey, options);
    for (const DukComponent& component : pass.toUpdate) {
        const fs::path target = pass.tempFolder / component.archive;
        // An archive of the same name from an earlier pass must not be there to be extracted in
        // place of this download.
        fs::remove(target, ec);
        Report("Downloading " + component.archive, base::EventKind::Progress);
        const std::string url =
            update::UpdateUrl(pass.source, std::string(kArchivesPath) + component.archive);
        // Each step of 10 % replaces the download's line; the transfer never waits for the window.
        auto shown = std::make_shared<int>(-1);
        const auto progress = [this, shown, archive = component.archive](int position, std::int64_t) {
            // Integer division rounds down to tens: 37 becomes 30, and positions 30 to 39 produce
            // a single line.
            const int step = position / 10 * 10;
            if (step == *shown) {
                return;
            }
            *shown = step;
            // The posted task may run after this callback has returned, so it owns its text and
            // refers only to the view.
            m_loop.Post([&view = m_view, text = "Downloading " + archive + ": " + std::to_string(step) +
                                                "%"] { view.ShowProgress(std::string(kSource), text); });
        };
        if (!fetcher.DownloadFile(url, target, error, pass.stop, progress)) {
            return false;
        }
    }
    return true;
}

bool DUKOperations::ExtractArchives(Pass& pass, std::string& error) {
    for (const DukComponent& component : pass.toUpdate) {
        Report("Extracting " + component.archive, base::EventKind::Progress);
        fs::path folder;
        std::string reason;
        if (!update::ExtractArchive(pass.tempFolder / component.archive, pass.tempFolder, m_limits, folder,
                                    reason)) {
            m_log.LogError("DUKUpdater: " + reason);
            error = kExtractFailed;
            return false;
        }
        // Recorded at once, so that folders already extracted are still removed when a later
        // archive fails.
        pass.extracted.push_back(folder);
    }
    // Only once every archive extracted does anything reach the DUK folder, in list order.
    for (const fs::path& folder : pass.extracted) {
        std::string reason;
        if (!update::MergeTree(folder, pass.dukFolder, reason)) {
            m_log.LogError("DUKUpdater: " + reason);
            error = kExtractFailed;
            return false;
        }
    }
    return true;
}

void DUKOperations::Report(const std::string& text, base::EventKind kind) {
    // Waits for the main thread, unlike the posted download progress, so these lines appear in the
    // order of the steps.
    m_loop.RunSync([&] { m_view.ShowEventLine(std::string(kSource), text, kind, false); });
}

}  // namespace tambo::xmlexport
