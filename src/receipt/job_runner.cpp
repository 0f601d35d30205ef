/*
 * Turns one job, read from disk or handed in, into register commands sent one at a time.
 * ProcessJob prepares the whole line list before anything goes out, then passes each line down
 * through SendJobLine, ProcessLine and Exchange, which deal in turn with refusals, with building
 * and doubtful outcomes, and with lost answers. These layers talk through m_lastFailure, which
 * tells the one above whether another attempt is allowed, and through m_state.status, the register
 * condition they all consult. Closing or cancelling the receipt is a separate call, and it relies
 * on the line count and client code that ProcessJob leaves behind.
 */
#include "receipt/job_runner.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>

#include "base/helpers.h"
#include "base/logging.h"
#include "base/settings.h"
#include "base/text.h"
#include "receipt/fprint.h"
#include "receipt/job_file.h"
#include "receipt/job_support.h"
#include "receipt/norvex.h"

namespace tambo::receipt {
namespace {

using base::Money;
using devicelink::ComandaDatecs;

// Compared as whole text with the trimmed line in SendJobLine, so a line differing in even one
// character gets the ordinary error handling.
constexpr std::string_view kZeroCashIn = "I,1,______,_,__;0;0.00;;;;";
constexpr std::string_view kCommunicationError =
    "Eroare comunicare cu imprimanta fiscala, verificati daca este in modul CONEXIUNE PC";
constexpr std::string_view kPrintingStopped = "Printare Oprita";

}  // namespace

// Accepts both spellings of a report: a letter line (X, Z, H or F), or a line with no letter whose
// numeric command code is 69. The code is parsed only when there is no letter, and a parse error
// simply means false.
bool IsReportLine(std::string_view line) {
    const char letter = FPrintLineLetter(line);
    if (letter == 'X' || letter == 'Z' || letter == 'H' || letter == 'F') {
        return true;
    }
    int code = 0;
    std::string error;
    return letter == '\0' && devicelink::ReadCommandCodeFromLine(base::Trim(line), code, error) && code == 69;
}

JobRunner::JobRunner(DeviceSession& session, LinkHold& hold, ReceiptHooks& hooks, std::stop_token stop,
                     JobTimings timings)
    : m_session(session), m_hold(hold), m_hooks(hooks), m_stop(std::move(stop)), m_timings(timings) {}

bool JobRunner::ProcessCurrentFile(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    // exists() follows links, so a link with a missing target looks absent; the second test lets
    // it through to ReadJob, whose load error is then reported. The error_code overloads keep a
    // file system fault from throwing here.
    if (!std::filesystem::exists(path, ec) && !std::filesystem::is_symlink(path, ec)) {
        error = "ScanThread|ProcessCurrentFile: " + path.string() + "does not exist";
        return false;
    }
    std::string openError;
    // A failed read is turned into an otherwise empty job carrying only its path, name and load
    // error, so ProcessJob reports it like one loaded elsewhere. Starting from a new JobFile drops
    // whatever a partial read left in the member.
    if (!ReadJob(m_session.link.Log(), path, m_readJob, openError)) {
        m_readJob = JobFile();
        m_readJob.path = path;
        m_readJob.name = path.filename().string();
        m_readJob.loadError = openError;
    }
    return ProcessJob(m_readJob, error);
}

bool JobRunner::ProcessJob(const JobFile& job, std::string& error) {
    // Only the address is kept, so the job has to outlive later use of m_job. This is why
    // ProcessCurrentFile reads into a member and not into a local.
    m_job = &job;
    m_state.path = job.path;
    m_state.fileName = job.name;
    m_state.callerHandlesErrors = job.callerHandlesErrors;
    m_state.reportOnly = job.reportOnly;
    m_state.lastCommand = nullptr;
    m_receipt = ReceiptProgress{};
    if (!job.loadError.empty()) {
        error = "ScanThread|ProcessCurrentFile: Error loading from file " + job.path.string() + " : " +
                job.loadError;
        return false;
    }

    // A code entered by hand wins; the job's own text is searched only when there is none, the
    // setting is on and the search text is not blank.
    m_state.clientCode = m_hooks.ManualClientCode();
    const std::string searchText =
        base::ToUpperAscii(base::Trim(SettingValue(m_session, base::keys::kAutomaticOldCuiTextToFind)));
    if (m_state.clientCode.empty() && SettingFlag(m_session, base::keys::kAutomaticOldCuiWithInvoice) &&
        !searchText.empty()) {
        m_state.clientCode = FindClientCode(job.fileLines, searchText);
    }

    std::vector<std::string> lines = job.lines;
    try {
        SplitTextLines(lines);
        MergeDiscountLines(lines);
    } catch (const std::exception& e) {
        error = "ScanThread|ProcessCurrentFile: Error processing " + job.path.string() + " : " + e.what();
        return false;
    }
    m_hooks.Log("Trimitere Fisier: " + m_state.fileName, base::EventKind::Plain);

    std::string failingLine;
    int failingIndex = 0;
    bool prepared = false;
    if (job.problemLine >= 0) {
        // A size cap was crossed: nothing of it runs, and it fails in the usual form.
        failingIndex = job.problemLine - 1;
        error = job.problem;
    } else {
        // The full list is checked before the first send, so a bad last line fails the job without
        // leaving half a receipt on paper.
        try {
            prepared = PrepareJobLines(lines, SettingFlag(m_session, base::keys::kAutoCorrectTotal),
                                       failingLine, failingIndex, error);
        } catch (const std::exception& e) {
            error = e.what();  // an amount out of range: the job fails, it is never retried every pass
        }
    }
    if (!prepared) {
        error = JobError(failingIndex + 1, failingLine, error);
        return false;
    }

    m_preparedLines = static_cast<int>(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // Runs at most once, at index 0, so the client line goes out before everything else. Three
        // lines become four, and the former first line is handled on the next pass; error numbers
        // after the insertion count the added line. "DONE" stops a second insertion yet is not
        // empty, which CloseReceipt uses to know that a manual code must be cleared.
        if (!m_state.clientCode.empty() && m_state.clientCode != "DONE") {
            lines.insert(lines.begin() + static_cast<long>(i), "K,1,______,_,__;" + m_state.clientCode);
            m_state.clientCode = "DONE";
            ++m_preparedLines;
        }
        // Blank lines are skipped, not erased, so the reported line numbers still count them.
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
    return ProcessLine(line, command, status, error, devicelink::CallFlags{});
}

// Builds one line's command, sends whatever must precede it, and settles an outcome the register
// left in doubt. On false, m_lastFailure tells why; None means the line failed before its own
// command was sent, for instance because it could not be built.
bool JobRunner::ProcessLine(std::string_view line, ComandaDatecs*& command,
                            devicelink::FiscalPrinterStatus* status, std::string& error,
                            const devicelink::CallFlags& flags) {
    m_lastFailure = Failure::None;
    // Each pass rebuilds the command from the text, and `sent` counts the passes. The resend test
    // is strict, so kMaxResends is the total number of sends: with a limit of 3, the third "not
    // done" ends the line.
    for (int sent = 1;; ++sent) {
        Money lineValue;
        Money share;
        std::string buildError;
        command = CommandBuilder(m_session, line, lineValue, share, buildError);
        if (command != nullptr && IsCashMovement(*command)) {
            // Asked with the same shared command object: the line is built again after it.
            if (!ReadCashBefore(error)) {
                return false;
            }
            command = CommandBuilder(m_session, line, lineValue, share, buildError);
            if (command != nullptr) {
                // A missing or unreadable amount counts as zero.
                m_cashMovement = base::Money::Parse(base::Trim(command->InputParameters.ValueOf("Amount")))
                                     .value_or(base::Money())
                                     .Round2();
            }
        }
        if (command == nullptr) {
            error = "ProcessLine| " + std::string(line) + " Error:" + buildError;
            return false;
        }
        // Nothing has to be sent for such a line, so it succeeds at once, with `command` still
        // pointing at the built object.
        if (command->Code == devicelink::kSkipCode) {
            return true;
        }
        ComandaDatecs* const current = command;
        const bool zReport = current->Code == 69 && current->InputParameters.ValueOf("Type") == "1N";
        if (current->Code == 69) {
            // Command objects are reused, and the step after the loop takes a non-null link as the
            // sign of a Z report. A link left from an earlier Z would make another code 69 report
            // pass for one.
            current->LinkedCommand = nullptr;
        }
        // The day's data is read first because the report number before the Z has to be known
        // before the Z is sent. If that read fails, the Z is not sent.
        if (zReport) {
            ComandaDatecs* day = nullptr;
            if (!ProcessLine("110,A", day, status, error)) {
                return false;
            }
            current->LinkedCommand = day;
            base::ParseInt(base::Trim(day->OutputParameters.ValueOf("ZRepNo")), m_zPeriodBefore);
        }
        // Checked against the current status on every pass, so a resend does not open a second
        // receipt once the status shows one open. A caller passing no status skips this step.
        if (current->OpensReceiptFirst != 0 && status != nullptr && !status->FiscalReceiptOpen()) {
            ComandaDatecs* open = nullptr;
            const std::string password = SettingValue(m_session, base::keys::kOperatorPassword);
            if (!ProcessLine("48,1\x08" + password, open, status, error)) {
                return false;
            }
        }
        command = current;
        if (Exchange(*current, status, error, flags)) {
            break;
        }
        // A refusal is a definite answer and goes straight back to SendJobLine; only doubtful
        // results reach the settlement below.
        const bool unknown = m_lastFailure == Failure::Unknown || m_lastFailure == Failure::NoAnswer;
        if (!unknown || Stopping()) {
            return false;
        }
        if (!ShouldSettle(*current)) {
            if (Settleable(*current)) {
                m_lastFailure = Failure::Final;  // its caller is told at once; the receipt is cancelled
            }
            return false;
        }
        const Settled settled = SettleUnknown(*current, error);
        if (settled == Settled::Done) {
            // Exchange records commands it saw succeed; this one was confirmed only by settlement,
            // so it has to be recorded here.
            TrackCarriedOut(*current);
            break;
        }
        if (settled == Settled::NotDone && sent < kMaxResends && !Stopping()) {
            continue;
        }
        // SendJobLine retries nothing but Refused, so each result chosen here ends the line.
        // NotDone arrives only when the sends are used up or a stop was requested.
        switch (settled) {
            case Settled::NotDone:
                error += "\nCasa nu a executat comanda dupa " + std::to_string(sent) + " trimiteri";
                [[fallthrough]];
            case Settled::RunAgain:
                m_lastFailure = Failure::RunAgain;
                break;
            case Settled::Failed:
                m_lastFailure = Failure::Final;
                break;
            default:
                m_lastFailure = Failure::NoAnswer;
                break;
        }
        return false;
    }
    // Only the Z branch sets this link, so X reports skip the block. The Z is already carried out,
    // so a failed file write is ignored and does not fail the line.
    if (command->Code == 69 && command->LinkedCommand != nullptr) {
        const std::string number = command->OutputParameters.ValueOf("nRep");
        m_hooks.GenerateZReportForMail(m_session, number);
        std::string ignored;
        base::WriteFileAtomic(m_session.link.Log().AppFolder() / "z_operation", number, ignored);
        base::WriteFileAtomic(m_session.link.Log().AppFolder() / kLastZReportFile, number, ignored);
    }
    return true;
}

// Repeats the same built command until the register gives a definite result or the repeat limit is
// reached. Acceptance counts as success even when the link call itself returned false.
bool JobRunner::Exchange(ComandaDatecs& command, devicelink::FiscalPrinterStatus* status, std::string& error,
                         const devicelink::CallFlags& flags) {
    for (int repeat = 0;; ++repeat) {
        m_lastFailure = Failure::None;
        const bool ok = m_session.link.ExecuteCommand(m_session.port, command, status, error, flags);
        const devicelink::ExchangeOutcome outcome = command.LastOutcome;
        if (ok || outcome == devicelink::ExchangeOutcome::Accepted) {
            TrackCarriedOut(command);
            return true;
        }
        if (outcome == devicelink::ExchangeOutcome::Gated) {
            if (Settleable(command)) {
                // Key 20 (or another condition) without a refusal key: printed and then ran out,
                // or never printed. Only the register can say which.
                m_lastFailure = Failure::Unknown;
                return false;
            }
            // Carried out: the condition is the next line's business, never a reason to send it again.
            ReportGated(error);
            TrackCarriedOut(command);
            return true;
        }
        if (outcome == devicelink::ExchangeOutcome::Refused) {
            m_lastFailure = Failure::Refused;
            return false;
        }
        // Set before the stop check, so a job stopped at this point still reports its command as
        // unanswered.
        m_lastFailure = Failure::NoAnswer;
        if (Stopping() || !RepeatAfterLostAnswer(repeat, error)) {
            return false;
        }
    }
}

bool JobRunner::RepeatAfterLostAnswer(int repeat, const std::string& error) {
    // The register may have carried the command out: only the same frame may follow, so the
    // link is kept (no other thread's command in between) and the port reopened if it broke.
    if (m_repeatLimit >= 0 && repeat >= m_repeatLimit) {
        return false;
    }
    if (!m_quiet) {
        m_hooks.Notify(std::string(kCommunicationError), std::string(kPrintingStopped),
                       base::NotifyLevel::Error);
    }
    if (error.find("COMPort Error:") != std::string::npos ||
        error.find("disconnected") != std::string::npos) {
        std::string reopenError;
        // A failed reopen still uses up a repeat; the pause keeps the attempts from running out
        // within moments.
        if (!m_hold.Reopen(reopenError)) {
            m_hooks.Log(reopenError, base::EventKind::Error);
            Pause(m_timings.waitPause);
        }
    }
    return !Stopping();
}

void JobRunner::ReportGated(const std::string& gateText) {
    // In a report-only job a due Z is no reason to alarm the cashier, as the job may be bringing
    // that very report.
    if (m_quiet || (m_state.reportOnly && m_state.status.IsSet(kKeyZDue))) {
        return;
    }
    m_hooks.Log(gateText, base::EventKind::Error);
    m_hooks.Notify(gateText, std::string(kPrintingStopped), base::NotifyLevel::Error);
}

// Gives up the link during the wait so others can use it. On a stop it returns false with `error`
// untouched and the link still released; SendJobLine reads the empty text as "no reopen error" and
// keeps the refusal's own reason.
bool JobRunner::WaitForRegister(std::string& error) {
    m_hold.Release();
    Pause(m_timings.waitPause);
    if (Stopping()) {
        return false;
    }
    return m_hold.Reacquire(error);
}

void JobRunner::Pause(std::chrono::milliseconds duration) {
    std::mutex waitLock;
    std::condition_variable_any wake;
    std::unique_lock lock(waitLock);
    // The predicate is always false, so a spurious wake-up does not shorten the pause; only the
    // elapsed time or a stop request ends it.
    wake.wait_for(lock, m_stop, duration, [] { return false; });
}

// Decides from the register's status how long a refused line may be tried. With no blocking
// condition the original error text stays; otherwise the condition's text replaces it.
JobRunner::Refusal JobRunner::ClassifyRefusal(std::string& error) const {
    int severity = 0;
    std::string gateText;
    if (!devicelink::PrinterStateGate(m_state.status, severity, gateText)) {
        return Refusal::Bounded;
    }
    error = gateText;
    if (severity == devicelink::kSeverityStop) {
        return Refusal::Final;
    }
    const devicelink::FiscalPrinterStatus& s = m_state.status;
    const bool zDue = s.IsSet(kKeyZDue) && !m_state.reportOnly;
    // Counts as an operator matter only while kKeyNotAllowed is clear. With keys 23, 25, 26 and
    // kKeyNotAllowed all clear the line waits for the cashier; with kKeyNotAllowed set as well it
    // gets the limited tries, unless a due Z or missing paper applies.
    const bool notInPcMode = !s.IsSet(23) && !s.IsSet(25) && !s.IsSet(26);
    if (zDue || s.IsSet(kKeyPaperOut) || (notInPcMode && !s.IsSet(kKeyNotAllowed))) {
        return Refusal::OperatorAction;
    }
    return Refusal::Bounded;
}

void JobRunner::ShowStatusChange() {
    std::string statusText;
    devicelink::PrinterStateText(m_state.status, statusText);
    if (statusText != m_lastStatusText) {
        m_lastStatusText = statusText;
        m_hooks.StatusChanged(statusText);
    }
}

// Sends one line and decides whether a refusal is tried again. It sets m_quiet and m_repeatLimit
// for the layers below, and they stay in force until the next call.
bool JobRunner::SendJobLine(std::string_view line, ComandaDatecs*& command, bool callerHandlesErrors,
                            std::string& error) {
    m_quiet = callerHandlesErrors;
    // A lost answer is asked for again with the same frame a few times (the line may have
    // printed), then the register is asked what it did; the driver's own checks just fail.
    m_repeatLimit =
        !callerHandlesErrors ? kLostAnswerRepeats : (m_state.callerHandlesErrors ? kQuietRepeats : 0);
    // One attempt after another, never nested: a condition may last for hours.
    for (int refusals = 1;; ++refusals) {
        std::string attemptError;
        bool ok = ProcessLine(line, command, &m_state.status, attemptError);
        // This exact line succeeds whatever the register answered, so it never fails a job.
        if (base::Trim(line) == kZeroCashIn) {
            ok = true;
        }
        ShowStatusChange();
        if (ok) {
            // A code 64 command leaves lastCommand on the command before it.
            if (command != nullptr && command->Code != 64) {
                m_state.lastCommand = command;
            }
            return true;
        }
        error = attemptError;
        if (m_lastFailure != Failure::Refused) {
            return false;  // not sent, or no answer to the same frame however often it went out
        }
        // Classified before the early return because the call also rewrites `error`, so callers
        // handling errors themselves get the register's condition too.
        const Refusal refusal = ClassifyRefusal(error);
        if (callerHandlesErrors || Stopping()) {
            return false;
        }
        m_hooks.Notify(error, std::string(kPrintingStopped), base::NotifyLevel::Error);
        if (refusal == Refusal::Final) {
            return false;
        }
        if (refusal == Refusal::OperatorAction) {
            // As long as it takes: paper, PC mode or the Z report is the cashier's to fix.
            m_hooks.Log(error, base::EventKind::Error);
            // The loop's increment makes this 1 again, so after a wait for the cashier the limited
            // tries start afresh.
            refusals = 0;
            std::string reopenError;
            if (!WaitForRegister(reopenError)) {
                if (!reopenError.empty()) {
                    error = reopenError;
                }
                return false;
            }
            continue;
        }
        // Refused for a reason no button on the register fixes: a few tries, then the job fails.
        if (refusals >= kMaxRefusals) {
            return false;
        }
        Pause(m_timings.waitPause);
        if (Stopping()) {
            return false;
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
        // Saved because cancelling goes through SendJobLine, which overwrites m_lastFailure;
        // callers must see why the close failed, not how the cancel went.
        const Failure failure = m_lastFailure;
        // A refused close leaves the receipt open: cancel it so the register is free again. After a
        // lost answer nobody knows whether it closed, so it is left to the next start's settlement.
        if (failure == Failure::Refused && !Stopping()) {
            std::string cancelError;
            CancelOpenReceipt(cancelError);
        }
        m_lastFailure = failure;
        if (!LastLineUnanswered() && !Stopping()) {
            // Like every other failure, its reason ends the job's file.
            error = JobError(m_preparedLines + 1, "56,", error);
        }
        return false;
    }
    if (SettingFlag(m_session, base::keys::kPrintQr)) {
        std::string qrError;
        // The receipt is already closed here, so a failed QR print is only logged and the close
        // still succeeds.
        if (!m_hooks.PrintReceiptQr(m_session, qrError)) {
            m_hooks.Log("Bon fiscal inchis, dar QR-ul Daisy nu a putut fi tiparit: " + qrError,
                        base::EventKind::Error);
        }
    }
    m_state.lastCommand = close;
    return true;
}

// Success is judged by the status afterwards, not by the send's result, so a cancel that reported
// an error still counts if no receipt is open. With none open at the start, nothing is sent.
bool JobRunner::CancelOpenReceipt(std::string& error) {
    if (m_state.status.FiscalReceiptOpen()) {
        ComandaDatecs* cancel = nullptr;
        SendJobLine("130,", cancel, m_state.callerHandlesErrors, error);
    }
    return !m_state.status.FiscalReceiptOpen();
}

}  // namespace tambo::receipt
