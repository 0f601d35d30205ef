#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/app_view.h"
#include "base/logging.h"
#include "base/settings.h"

namespace tambo::update {

class Version_Update_Thread;

inline constexpr std::string_view kVersionQueryPath = "/services/update/getversion.php?filename=tambo_daisy";
inline constexpr std::string_view kProgramDownloadPath = "/services/update/tambo_daisy";
inline constexpr std::string_view kNewProgramName = "tambo_daisy.new";
inline constexpr std::string_view kOldProgramName = "tambo_daisy.old";
// A version is a few characters; a longer answer is not one.
inline constexpr std::size_t kMaxVersionAnswerBytes = 256;
// The folder of dpkg's file lists, and the list of our package in it.
inline constexpr std::string_view kDpkgInfoFolder = "/var/lib/dpkg/info";
inline constexpr std::string_view kPackageListName = "tambo-daisy.list";

// Major version + "." + build number: 2.0.0.57 gives "2.57".
std::string VersionText(int major, int build);
// The running program's, from the version compiled in.
std::string LocalVersionText();
// What the server may answer: digits and dots, starting and ending with a digit, 32 at most.
bool ValidVersionText(std::string_view text);

enum class UpdateMode {
    Apply,           // downloads, verifies and swaps in new versions
    PackageManaged,  // the program file belongs to the package manager: check only
    CheckOnly,       // no windows: check and log only
};

// A program file listed by our dpkg package, or one this user cannot replace, is the package
// manager's; otherwise a program without windows only checks.
UpdateMode DetectUpdateMode(
    const std::filesystem::path& executable, bool headless,
    const std::filesystem::path& dpkgInfoFolder = std::filesystem::path(kDpkgInfoFolder));

// Runs `file --version` (at most `limit`); true when it exits 0 and the last word of the first
// line it prints is `expected`.
bool RunsAsVersion(const std::filesystem::path& file, std::string_view expected,
                   std::chrono::milliseconds limit, std::string& error);

// Puts newFile in the place of program with program holding a whole program at every moment:
// oldFile (removed first) becomes a second name of program (a hard link, or a copy), then one
// rename replaces program. Any failure leaves program as it was.
bool SwapProgram(const std::filesystem::path& program, const std::filesystem::path& newFile,
                 const std::filesystem::path& oldFile, std::string& error);

struct SelfUpdateServices {
    base::Settings& settings;
    base::Logger& log;
    base::AppView& view;
    base::EventLoop& loop;
    std::filesystem::path program;  // the running program's file; new versions land beside it
    std::string localVersion;
    UpdateMode mode = UpdateMode::Apply;
    std::function<void()> firstCheck;  // once per run, before the first version query
    // After a swap: stop in order and start the new program (which now has this path).
    std::function<void(const std::filesystem::path& program)> restart;
    std::chrono::milliseconds versionRunLimit{10000};
};

// The version check and the download of a new program, with the update bar they leave. Main
// thread only; the query and the download each run on a thread of their own, at most one of
// each at a time, and end on the main thread.
class SelfUpdate {
  public:
    static constexpr std::string_view kSource = "Actualizare";

    explicit SelfUpdate(SelfUpdateServices services);
    // Stops a running query or download and waits for it.
    ~SelfUpdate();
    SelfUpdate(const SelfUpdate&) = delete;
    SelfUpdate& operator=(const SelfUpdate&) = delete;

    // At the first showing of the window and on every tick of TimerCheckUpdates.
    void CheckForUpdates();
    // "Descarca versiune noua Tambo".
    void DownloadNewVersion();

    const base::UpdateBar& Bar() const { return m_bar; }
    const std::string& OnlineVersion() const { return m_online; }
    bool QueryRunning() const { return m_query != nullptr; }
    bool DownloadRunning() const { return m_downloading; }

  private:
    void QueryEnded(bool ok, const std::string& response, const std::string& error);
    void DownloadEnded(bool ok, bool refused, const std::string& error);
    void Show();
    // An event line and the activity log, once per different text.
    void Report(const std::string& text, base::EventKind kind);
    std::filesystem::path NewProgramPath() const;

    SelfUpdateServices m_services;
    base::UpdateBar m_bar;
    std::string m_online;  // of the last successful query
    bool m_firstCheckDone = false;
    std::string m_lastReport;
    std::unique_ptr<Version_Update_Thread> m_query;
    bool m_downloading = false;
    std::jthread m_download;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambo::update
