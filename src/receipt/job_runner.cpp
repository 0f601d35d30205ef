#include "receipt/job_runner.h"

#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/helpers.h"
#include "base/logging.h"
#include "base/settings.h"
#include "base/text.h"
#include "receipt/fprint.h"
#include "receipt/job_support.h"
#include "receipt/norvex.h"

namespace tambo::receipt {
namespace {

using base::Money;
using devicelink::ComandaDatecs;

constexpr std::string_view kZeroCashIn = "I,1,______,_,__;0;0.00;;;;";
constexpr std::string_view kCommunicationError =
    "Eroare comunicare cu imprimanta fiscala, verificati daca este in modul CONEXIUNE PC";
constexpr std::string_view kPrintingStopped = "Printare Oprita";

}  // namespace

JobRunner::JobRunner(DeviceSession& session, LinkHold& hold, ReceiptHooks& hooks, std::stop_token stop,
                     JobTimings timings)
    : m_session(session), m_hold(hold), m_hooks(hooks), m_stop(std::move(stop)), m_timings(timings) {}

bool JobRunner::ProcessCurrentFile(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        error = "ScanThread|ProcessCurrentFile: " + path.string() + "does not exist";
        return false;
    }
    m_state.path = path;
    m_state.fileName = path.filename().string();
    m_state.callerHandlesErrors = false;
    m_state.lastCommand = nullptr;
    std::string ignored;
    RemoveMessagesFromFile(path, ignored);

    m_state.clientCode = m_hooks.ManualClientCode();
    const std::string searchText =
        base::ToUpperAscii(base::Trim(SettingValue(m_session, "AutomaticOldCUITextToFind")));
    if (m_state.clientCode.empty() && SettingFlag(m_session, "AutomaticOldCUIWithInvoice") &&
        !searchText.empty()) {
        std::vector<std::string> fileLines;
        std::string readError;
        if (LoadLines(path, fileLines, readError)) {
            m_state.clientCode = FindClientCode(fileLines, searchText);
        }
    }

    std::vector<std::string> lines;
    std::string loadError;
    if (!LoadLines(path, lines, loadError)) {
        std::this_thread::sleep_for(m_timings.reloadPause);
        if (!LoadLines(path, lines, loadError)) {
            error =
                "ScanThread|ProcessCurrentFile: Error loading from file " + path.string() + " : " + loadError;
            return false;
        }
    }
    if (!lines.empty() && base::EqualsIgnoreCase(base::Trim(lines.front()), kWeHandleErrors)) {
        lines.erase(lines.begin());
        m_state.callerHandlesErrors = true;
    }
    try {
        for (auto& line : lines) {
            line = base::ReplaceAll(std::move(line), "\" \"", " ");
            std::string fprint;
            if (ConvertNorvexLine(m_session.link.Log(), line, fprint)) {
                line = fprint;
            }
        }
        SplitTextLines(lines);
        MergeDiscountLines(lines);
    } catch (const std::exception& e) {
        error = "ScanThread|ProcessCurrentFile: Error processing " + path.string() + " : " + e.what();
        return false;
    }
    m_hooks.Log("Trimitere Fisier: " + m_state.fileName, 2);

    std::string failingLine;
    int failingIndex = 0;
    if (!PrepareJobLines(lines, SettingFlag(m_session, "AutoCorrectTotal"), failingLine, failingIndex,
                         error)) {
        error = JobError(failingIndex + 1, failingLine, error);
        return false;
    }

    for (size_t i = 0; i < lines.size(); ++i) {
        if (!m_state.clientCode.empty() && m_state.clientCode != "DONE") {
            lines.insert(lines.begin() + static_cast<long>(i), "K,1,______,_,__;" + m_state.clientCode);
            m_state.clientCode = "DONE";
        }
        if (IsBlank(lines[i])) {
            continue;
        }
        ComandaDatecs* command = nullptr;
        std::string lineError;
        if (!SendJobLine(lines[i], command, m_state.callerHandlesErrors, lineError)) {
            error = JobError(static_cast<int>(i) + 1, lines[i], lineError);
            return false;
        }
    }
    return true;
}

bool JobRunner::ProcessLine(std::string_view line, ComandaDatecs*& command,
                            devicelink::FiscalPrinterStatus* status, std::string& error) {
    Money lineValue;
    Money share;
    std::string buildError;
    command = CommandBuilder(m_session, line, lineValue, share, buildError);
    if (command == nullptr) {
        error = "ProcessLine| " + std::string(line) + " Error:" + buildError;
        return false;
    }
    if (command->Code == devicelink::kSkipCode) {
        return true;
    }
    ComandaDatecs* const current = command;
    const bool zReport = current->Code == 69 && current->InputParameters.ValueOf("Type") == "1N";
    if (current->Code == 69) {
        current->LinkedCommand = nullptr;
    }
    if (zReport) {
        ComandaDatecs* day = nullptr;
        if (!ProcessLine("110,A", day, status, error)) {
            return false;
        }
        current->LinkedCommand = day;
    }
    if (current->OpensReceiptFirst != 0 && status != nullptr && !status->FiscalReceiptOpen()) {
        ComandaDatecs* open = nullptr;
        const std::string password = SettingValue(m_session, "OperatorPassword");
        if (!ProcessLine("48,1\x08" + password, open, status, error)) {
            return false;
        }
    }
    command = current;
    if (!m_session.link.ExecuteCommand(m_session.port, *current, status, error)) {
        return false;
    }
    if (zReport) {
        const std::string number = current->OutputParameters.ValueOf("nRep");
        m_hooks.GenerateZReportForMail(m_session, number);
        std::string ignored;
        base::WriteFileAtomic(m_session.link.Log().AppFolder() / "z_operation", number, ignored);
    }
    return true;
}

bool JobRunner::WaitForRegister(std::string& error) {
    m_hold.Release();
    std::mutex waitLock;
    std::condition_variable_any wake;
    std::unique_lock lock(waitLock);
    wake.wait_for(lock, m_stop, m_timings.waitPause, [] { return false; });
    if (Stopping()) {
        return false;
    }
    return m_hold.Reacquire(error);
}

bool JobRunner::SendJobLine(std::string_view line, ComandaDatecs*& command, bool callerHandlesErrors,
                            std::string& error) {
    // One attempt after another, never nested: a condition may last for hours.
    for (;;) {
        std::string attemptError;
        bool ok = ProcessLine(line, command, &m_state.status, attemptError);
        if (base::Trim(line) == kZeroCashIn) {
            ok = true;
        }
        std::string statusText;
        devicelink::PrinterStateText(m_state.status, statusText);
        if (statusText != m_lastStatusText) {
            m_lastStatusText = statusText;
            m_hooks.StatusChanged(statusText);
        }
        if (ok) {
            if (command != nullptr && command->Code != 64) {
                m_state.lastCommand = command;
            }
            return true;
        }
        error = attemptError;
        int severity = 0;
        std::string gateText;
        const bool condition = devicelink::PrinterStateGate(m_state.status, severity, gateText);
        if (callerHandlesErrors) {
            if (condition) {
                error = gateText;
            }
            return false;
        }
        if (Stopping()) {
            return false;
        }
        if (error.find("Timeout") != std::string::npos) {
            m_hooks.Notify(std::string(kCommunicationError), std::string(kPrintingStopped), 3);
            continue;
        }
        if (!condition) {
            return false;
        }
        error = gateText;
        if (severity == devicelink::kSeverityStop) {
            m_hooks.Notify(gateText, std::string(kPrintingStopped), 3);
            return false;
        }
        m_hooks.Notify(gateText, std::string(kPrintingStopped), 3);
        if (severity == devicelink::kSeverityWait) {
            m_hooks.Log(gateText, 5);
            std::string reopenError;
            if (!WaitForRegister(reopenError)) {
                if (!reopenError.empty()) {
                    error = reopenError;
                }
                return false;
            }
        }
    }
}

bool JobRunner::CloseReceipt(std::string& error) {
    if (!m_state.status.FiscalReceiptOpen()) {
        return true;
    }
    if (!m_state.clientCode.empty()) {
        m_hooks.ClearManualClientCode();
    }
    ComandaDatecs* close = nullptr;
    if (!SendJobLine("56,", close, m_state.callerHandlesErrors, error)) {
        return false;
    }
    if (SettingFlag(m_session, "PrintQr")) {
        std::string qrError;
        if (!m_hooks.PrintReceiptQr(m_session, qrError)) {
            m_hooks.Log("Bon fiscal inchis, dar QR-ul Daisy nu a putut fi tiparit: " + qrError, 5);
        }
    }
    m_state.lastCommand = close;
    return true;
}

void JobRunner::CancelOpenReceipt(std::string& error) {
    if (m_state.status.FiscalReceiptOpen()) {
        ComandaDatecs* cancel = nullptr;
        SendJobLine("130,", cancel, m_state.callerHandlesErrors, error);
    }
}

}  // namespace tambo::receipt
