/*
 * Drives an export, manual or automatic, through its two threads: first a command asks the
 * register whether Z reports exist in the period, then a worker writes the files.
 * AutomaticExportCheck or the window enters through StartExport, and each thread's ending
 * callback, OnCheckEnded and OnWorkerEnded, decides the next step. m_running admits one export at
 * a time, while m_automatic sends results either to notifications and AutoExportMail or to the
 * window's handlers. m_thread holds whichever thread was started last, so that it can be stopped
 * and waited for.
 */
#include "export/export_window.h"

#include <system_error>

#include "base/platform.h"
#include "base/setting_keys.h"
#include "base/text.h"

namespace tambo::xmlexport {

namespace fs = std::filesystem;

namespace {
constexpr char kAutomaticTitle[] = "Tambo Activat Export Automat XML";
constexpr char kAutomaticError[] = "Eroare Export Automat XML: ";
}  // namespace

ExportWindowLogic::ExportWindowLogic(ExportServices services, ManualExportHandlers manual)
    : m_services(std::move(services)), m_manual(std::move(manual)) {
    // The listener keeps this object's address, so the destructor has to take it back.
    m_services.autoMail.SetStageListener([this](const std::string& text) { Stage(text); });
}

ExportWindowLogic::~ExportWindowLogic() {
    m_services.autoMail.SetStageListener({});
    // Null until the first export starts. The wait matters because the worker's progress callback
    // uses this object without checking m_alive.
    if (m_thread) {
        m_thread->RequestStop();  // ends a pause between attempts; a call under way finishes
        m_thread->Wait();
    }
}

// Waits for the thread held at this moment and does not ask it to stop, so a worker may still go
// through its remaining attempts.
void ExportWindowLogic::WaitForThreads() {
    if (m_thread) {
        m_thread->Wait();
    }
}

void ExportWindowLogic::AutomaticExportCheck(YearMonth current, bool windowVisible) {
    AutoExportMail& autoMail = m_services.autoMail;
    // The flag stays on until one of the mail's endings clears it, so triggers that come during a
    // pass do nothing.
    if (autoMail.AutomaticExport()) {
        return;
    }
    YearMonth month;
    bool due = false;
    try {
        const std::string last = m_services.settings.Get(base::keys::kDateLastAutoXml).GetValue();
        due = WeNeedToSendXMLReports(current, last, autoMail.HasMonthlyDestination(), month);
    } catch (const std::exception& e) {
        // An exception leaves due false: this trigger is skipped and the next one asks again.
        m_services.log.LogError(std::string("WeNeedToSendXMLReports:") + e.what());
    }
    if (!due) {
        return;
    }
    fs::path folder;
    std::string error;
    // The automatic flag is off at this point, so no automatic export is filling the folder being
    // emptied.
    if (!autoMail.ClearXMLTempFolder(folder, error)) {
        m_services.log.LogError("Error AutoXML" + error);
        return;
    }
    // A manual export under way keeps the window and its folder; the next trigger retries.
    if (windowVisible || m_running) {
        m_services.log.LogError("Error AutoXML");
        return;
    }
    // Must come before the start: StartExport can fail at once, and Fail then clears the flag
    // through FinishedWithError. Set afterwards, it would stay on and block later checks.
    autoMail.SetAutomaticExport(true);
    StartAutomatic(month, folder);
}

// Both members are set before StartExport, which reads m_automatic for its notification;
// StartWorker later takes the folder.
void ExportWindowLogic::StartAutomatic(YearMonth month, const fs::path& folder) {
    m_folder = folder;
    m_automatic = true;
    StartExport(MonthlyPeriod(month));
}

void ExportWindowLogic::StartExport(const std::optional<ExportPeriod>& period) {
    if (m_running) {
        return;
    }
    if (m_automatic) {
        Notify(kAutomaticTitle, "Se verifica rapoartele Z pentru perioada selectata.", base::EventKind::Info,
               base::NotifyLevel::Information);
    }
    if (!period) {
        // Only the window's controls can leave no kind selected, so this is a manual export.
        if (m_manual.showMessage) {
            m_manual.showMessage("Selectati perioada sau intervalul Z pentru export.", false);
        }
        return;
    }
    m_period = *period;
    std::string line;
    std::string error;
    if (!CheckCommandText(m_period, line, error)) {
        // Fail turns running off, so it is turned on first and the window's handler sees the same
        // pair of changes as for a check that failed later.
        SetRunning(true);
        Fail(error);
        return;
    }
    SetRunning(true);
    Stage("Se verifica rapoartele Z pentru " + PeriodDescription(m_period));
    auto check = receipt::Thread_Command_Execution::Create(m_services.context, line);
    // Kept before Start, so the destructor and WaitForThreads can already reach the thread when it
    // begins.
    m_thread = check;
    check->Start([this, alive = std::weak_ptr<bool>(m_alive)](receipt::CommandThread& thread) {
        // An ending delivered after this object is gone finds m_alive expired and touches nothing.
        if (alive.lock()) {
            OnCheckEnded(static_cast<receipt::Thread_Command_Execution&>(thread));
        }
    });
}

void ExportWindowLogic::OnCheckEnded(receipt::Thread_Command_Execution& check) {
    if (!check.Success()) {
        Fail(check.ErrorText());
        return;
    }
    std::string lookupError;
    // An empty result list leaves code null with no lookup reason; a missing "Code" gives null
    // with one. Both end in the same failure below.
    const devicelink::CommandParameter* code =
        check.Results().empty() ? nullptr : check.Results().front()->ParameterWithName("Code", lookupError);
    if (code == nullptr) {
        Fail("Raspuns invalid la verificarea rapoartelor Z: " + lookupError);
        return;
    }
    switch (JudgeCheckCode(code->Value)) {
        case CheckResult::NoReports: {
            const std::string text = "Nu exista rapoarte Z pentru " + PeriodDescription(m_period) +
                                     ", prin urmare nu exista fisiere XML de exportat.";
            // Running goes off before the message and the mail, since no worker follows.
            SetRunning(false);
            m_lastError = text;
            if (m_automatic) {
                Notify(kExportTitle, text, base::EventKind::Success, base::NotifyLevel::Information);
                int month = 0;
                int year = 0;
                // An automatic period comes from MonthlyPeriod and passed validation, so both
                // texts parse and the zeros are only starting values.
                base::ParseInt(m_period.first, month);
                base::ParseInt(m_period.second, year);
                m_services.autoMail.FinishedEmailXMLNoReports(month, year);
            } else if (m_manual.showMessage) {
                m_manual.showMessage(text, true);
            }
            return;
        }
        case CheckResult::Error:
            Fail("Nu s-a putut verifica existenta rapoartelor Z. Raspuns: " + code->Value);
            return;
        case CheckResult::ReportsExist:
            break;
    }
    // The folder is asked for only once reports are known to exist. Running is still on meanwhile,
    // so a second StartExport is ignored while the user chooses.
    if (!m_automatic && !PrepareManualFolder()) {
        SetRunning(false);
        return;
    }
    StartWorker();
}

bool ExportWindowLogic::PrepareManualFolder() {
    const std::optional<fs::path> parent =
        m_manual.chooseParentFolder ? m_manual.chooseParentFolder() : std::nullopt;
    // A cancelled choice ends the export without a message.
    if (!parent) {
        return false;
    }
    // The bounds were validated as digits before the check, so the name is a single folder
    // directly under the chosen parent.
    m_folderName = ExportFolderName(m_period);
    m_folder = *parent / m_folderName;
    std::error_code ec;
    // A link in the folder's place is removed, never followed into what it names.
    fs::remove_all(m_folder, ec);
    std::string text;
    if (ec) {
        text = "Nu s-a putut pregati folderul pentru export:\n" + ec.message();
    } else if (!fs::create_directory(m_folder, ec)) {
        // create_directory also gives false, with no error code, when a folder already exists
        // there, so the text names the path instead of ec.
        text = "Nu s-a putut crea folderul pentru export:\n" + m_folder.string();
    }
    if (!text.empty()) {
        m_lastError = text;
        if (m_manual.showMessage) {
            m_manual.showMessage(text, false);
        }
        return false;
    }
    return true;
}

// The serial settings and the plugin path are read at each start, so a change made since the last
// export takes effect.
void ExportWindowLogic::StartWorker() {
    base::Settings& settings = m_services.settings;
    const ExportRun run{settings.Get(base::keys::kSerialComSpeed).GetValue(),
                        settings.Get(base::keys::kSerialComPort).GetValue(), m_period, m_folder};
    auto worker = Xml_Export_Thread::Create(
        m_services.context, m_services.library,
        FiscalMemoryPluginCandidates(m_services.appFolder, base::ExecutableFolder(),
                                     settings.Get(base::keys::kFiscalMemoryPlugin).GetValue()),
        run, m_services.attempts, [this](int attempt, int of) {
            Stage("Export XML: incercarea " + std::to_string(attempt) + " din " + std::to_string(of));
        });
    // Takes the place of the check, which has already ended; from here a stop or a wait concerns
    // the worker.
    m_thread = worker;
    worker->Start([this, alive = std::weak_ptr<bool>(m_alive)](receipt::CommandThread& thread) {
        if (alive.lock()) {
            OnWorkerEnded(static_cast<Xml_Export_Thread&>(thread));
        }
    });
}

void ExportWindowLogic::OnWorkerEnded(Xml_Export_Thread& worker) {
    SetRunning(false);
    const ExportOutcome outcome{worker.Success(), worker.ErrorText()};
    if (!m_automatic) {
        Stage("Se pregateste declaratia (PDF si arhiva)");
        if (m_manual.workerEnded) {
            // Called for success and failure alike, so the handler must look at the outcome before
            // using the folder.
            m_manual.workerEnded(outcome, m_folder, m_folderName);
        }
        return;
    }
    if (!outcome.success) {
        m_lastError = outcome.error;
        Notify(kExportTitle, "Eroare Export Automat XML:" + outcome.error, base::EventKind::Error,
               base::NotifyLevel::Error);
        m_services.autoMail.FinishedWithError(outcome.error);
        return;
    }
    // Shown before the mail is made, so the mail's stages follow it on a line of their own.
    Notify(kExportTitle, "Export efectuat cu success", base::EventKind::Success,
           base::NotifyLevel::Information);
    int month = 0;
    int year = 0;
    base::ParseInt(m_period.first, month);
    base::ParseInt(m_period.second, year);
    m_services.autoMail.FinishedXMLFileExtractSuccess(month, year);
}

void ExportWindowLogic::SetRunning(bool running) {
    // Set before the handler is called, so a handler that starts an export or asks for the state
    // meets the new value.
    m_running = running;
    if (m_manual.runningChanged) {
        m_manual.runningChanged(running);
    }
}

// The common ending for invalid bounds and failed checks; a failed worker is handled in
// OnWorkerEnded. For an automatic export FinishedWithError clears the flag, so a later trigger can
// try the month again.
void ExportWindowLogic::Fail(const std::string& text) {
    SetRunning(false);
    m_lastError = text;
    if (m_automatic) {
        Notify(kExportTitle, kAutomaticError + text, base::EventKind::Error, base::NotifyLevel::Error);
        m_services.autoMail.FinishedWithError(text);
    } else if (m_manual.showMessage) {
        m_manual.showMessage(text, false);
    }
}

void ExportWindowLogic::Notify(const std::string& title, const std::string& text, base::EventKind kind,
                               base::NotifyLevel level) {
    m_services.view.ShowEventLine(title, text, kind, false);
    m_services.view.ShowTrayNotification(text, title, level);
    // Makes the next stage open a new line instead of overwriting this event.
    m_stageLineLast = false;
}

// Three stages in a row leave one line with the last text; a Notify between them makes the
// following stage start another.
void ExportWindowLogic::Stage(const std::string& text) {
    if (m_manual.stage) {
        m_manual.stage(text);
    }
    // The stages share one line of the event view, after whatever was shown before them.
    if (m_stageLineLast) {
        m_services.view.ShowProgress(kExportTitle, text);
    } else {
        m_services.view.ShowEventLine(kExportTitle, text, base::EventKind::Progress, false);
        m_stageLineLast = true;
    }
}

}  // namespace tambo::xmlexport
