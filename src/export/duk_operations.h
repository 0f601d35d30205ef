#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/app_view.h"
#include "base/logging.h"
#include "base/settings.h"
#include "update/safe_extract.h"

namespace tambo::xmlexport {

// The DUKIntegrator copy: "DUK" in the application folder, its downloads in "temp" inside it,
// the installed versions in "duk.ini" (section "DUK") beside the DUK folder.
std::filesystem::path DukFolder(const std::filesystem::path& appFolder);
std::filesystem::path DukIniPath(const std::filesystem::path& appFolder);

// Makes the folder and its "temp" when missing; a failure gives "Error Creating
// GeneralDUKFolder:" or "Error Creating DUK_Temp_Folder:" + path, also in the error log.
bool EnsureDukFolder(const std::filesystem::path& dukFolder, base::Logger& log, std::string& error);

// One line NAME=VERSION of the online list, and the archive that brings it: NAME without its
// first 4 characters + ".rar" (DUK_jre6 comes as jre6.rar).
struct DukComponent {
    std::string name;
    std::string version;
    std::string archive;
};

// The online list: "GetOnlineVersions: list of files is empty", or "GetOnlineVersions: " + line +
// " does not look like a DUK_FILE" for a line that is not a DUK component (also one without "="
// or whose archive name would not be a plain file name).
bool ParseDukVersions(std::string_view text, std::vector<DukComponent>& components, std::string& error);

// Keeps DUKIntegrator up to date from the update server, once per run of the application, on a
// thread of its own. Messages go to the event view with the source "DUKUpdater". Every file comes
// with a valid signature or is refused; archives are extracted whole into folders of their own
// in "temp", then moved into the DUK folder only when all of them extracted, and "duk.ini" is
// rewritten (in one rename) only after that: any failure leaves "duk.ini" as it was, so the next
// run tries again.
class DUKOperations {
  public:
    static constexpr std::string_view kSource = "DUKUpdater";

    DUKOperations(base::Settings& settings, base::Logger& log, base::AppView& view, base::EventLoop& loop,
                  std::filesystem::path appFolder, update::ExtractionLimits limits = {});
    // Stops a running pass and waits for it.
    ~DUKOperations();
    DUKOperations(const DUKOperations&) = delete;
    DUKOperations& operator=(const DUKOperations&) = delete;

    // The pass on its own thread; only the first call starts one.
    void Start();
    void RequestStop();
    void Join();
    bool Started() const { return m_started; }

    // One pass on the caller's thread; true when DUK is up to date at its end.
    bool Run(std::stop_token stop = {});

  private:
    struct Pass;

    bool RunPass(Pass& pass, std::string& error);
    bool GetOnlineVersions(Pass& pass, std::string& error);
    bool BuildUpdateList(Pass& pass, std::string& error);
    bool DownloadArchives(Pass& pass, std::string& error);
    bool ExtractArchives(Pass& pass, std::string& error);
    void Report(const std::string& text, base::EventKind kind);

    base::Settings& m_settings;
    base::Logger& m_log;
    base::AppView& m_view;
    base::EventLoop& m_loop;
    const std::filesystem::path m_appFolder;
    const update::ExtractionLimits m_limits;
    bool m_started = false;
    std::jthread m_thread;
};

}  // namespace tambo::xmlexport
