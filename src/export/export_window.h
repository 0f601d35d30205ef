#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/app_view.h"
#include "base/logging.h"
#include "base/settings.h"
#include "export/export_mail.h"
#include "export/export_period.h"
#include "export/xml_export.h"
#include "export/xml_export_thread.h"
#include "receipt/command_threads.h"

namespace tambo::xmlexport {

inline constexpr char kExportTitle[] = "Export XML";

// What the export window's logic needs from the program.
struct ExportServices {
    receipt::CommandThreadContext context;
    base::Settings& settings;
    base::Logger& log;
    base::AppView& view;
    FiscalMemoryLibrary& library;
    AutoExportMail& autoMail;
    std::filesystem::path appFolder;  // where the plug-in is looked for first
    ExportAttempts attempts{};
};

// The window's own reactions in manual mode; the desktop window supplies them.
struct ManualExportHandlers {
    // The parent folder the user chose for the export ("Unde va fi salvat exportul"); none: cancelled.
    std::function<std::optional<std::filesystem::path>()> chooseParentFolder;
    // A message box captioned "Export XML - Tambo Daisy"; information icon or error icon.
    std::function<void(const std::string& text, bool information)> showMessage;
    // The worker ended: the declaration packaging takes over.
    std::function<void(const ExportOutcome& worker, const std::filesystem::path& folder,
                       const std::string& folderName)>
        workerEnded;
    // The running state changed (a check or worker started, or the export came back to idle).
    std::function<void(bool running)> runningChanged;
    // A stage of the export, as the event view shows it.
    std::function<void(const std::string& text)> stage;
};

// The logic of the export window, in manual and automatic mode: the register's check that the
// period holds Z reports, the export folder, the worker, and what each ending tells the user.
// Main thread only; the check and the worker run in command threads that hold the device link.
class ExportWindowLogic {
  public:
    explicit ExportWindowLogic(ExportServices services, ManualExportHandlers manual = {});
    ~ExportWindowLogic();
    ExportWindowLogic(const ExportWindowLogic&) = delete;
    ExportWindowLogic& operator=(const ExportWindowLogic&) = delete;

    // The automatic check after a Z report (or `tambo_daisy --export-check`): when the previous
    // month is due and no export runs, it is exported into "TEMP_XML" and mailed. A window open
    // for manual use postpones it ("Error AutoXML" is logged).
    void AutomaticExportCheck(YearMonth current, bool windowVisible);
    // The desktop window supplies its reactions once it exists; empty handlers when it is gone.
    void SetManualHandlers(ManualExportHandlers manual) { m_manual = std::move(manual); }
    // Opening the window for manual use leaves automatic mode.
    void OpenForManualUse() { m_automatic = false; }
    void StartAutomatic(YearMonth month, const std::filesystem::path& folder);
    // "Start export" with the period the window's controls give; none: no kind was selected.
    void StartExport(const std::optional<ExportPeriod>& period);

    bool Running() const { return m_running; }
    bool Automatic() const { return m_automatic; }
    const std::string& LastError() const { return m_lastError; }
    const std::filesystem::path& ExportFolder() const { return m_folder; }
    // Waits for a check or worker thread still running; for shutdown and tests.
    void WaitForThreads();

  private:
    void OnCheckEnded(receipt::Thread_Command_Execution& check);
    bool PrepareManualFolder();
    void StartWorker();
    void OnWorkerEnded(Xml_Export_Thread& worker);
    void SetRunning(bool running);
    void Fail(const std::string& text);
    void Notify(const std::string& title, const std::string& text, base::EventKind kind,
                base::NotifyLevel level);
    void Stage(const std::string& text);

    ExportServices m_services;
    ManualExportHandlers m_manual;
    bool m_running = false;
    bool m_automatic = false;
    ExportPeriod m_period;
    std::filesystem::path m_folder;
    std::string m_folderName;
    std::string m_lastError;
    bool m_stageLineLast = false;  // the event view's last line is a stage of this export
    std::shared_ptr<receipt::CommandThread> m_thread;
    // End handlers posted to the main thread do nothing once this object is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambo::xmlexport
