#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/money.h"
#include "devicelink/printer_status.h"
#include "receipt/device_session.h"
#include "receipt/job_file.h"
#include "receipt/link_hold.h"
#include "receipt/receipt_hooks.h"

namespace tambo::receipt {

inline constexpr std::string_view kWeHandleErrors = "#WeHandleErrors";
// In the application folder: the number of the last Z report printed, written when it printed.
// Unlike the "z_operation" marker it stays, so the time of the last Z is known after a restart.
inline constexpr const char* kLastZReportFile = "last_z_report";

struct JobTimings {
    std::chrono::milliseconds waitPause{2000};  // between attempts while the register waits
};

// What the scan thread keeps about the job it runs.
struct JobState {
    std::filesystem::path path;
    std::string fileName;
    std::string clientCode;  // empty, a code, or "DONE" once its line was inserted
    bool callerHandlesErrors = false;
    bool reportOnly = false;  // only report lines: a due Z report does not hold it (it clears it)
    devicelink::ComandaDatecs* lastCommand = nullptr;
    devicelink::FiscalPrinterStatus status;
};

// The fiscal receipt in progress as the commands this run saw carried out left it: what the
// register must show if the next command was not carried out.
struct ReceiptProgress {
    bool open = false;
    int items = 0;
    base::Money tender;
    bool paidInFull = false;  // a payment of the rest went through: the tender is the whole sum
};

// What the register showed after an answer that could not tell whether its command was
// carried out.
enum class Settled {
    Done,        // carried out: the line succeeded
    NotDone,     // not carried out: it may go out again
    RunAgain,    // cannot be established: cancel the receipt and run the job again
    Unanswered,  // the register did not answer the question (or a stop came): nothing is known
    Failed,      // established, and the job cannot go on (the error says why)
};

// Runs one job file on the register: prepares its lines, checks the receipt as a whole, sends
// the lines with recovery, and closes or cancels the receipt. Runs on the thread that holds
// the device link lock; the only place that lets go of it is the wait for the register.
class JobRunner {
  public:
    JobRunner(DeviceSession& session, LinkHold& hold, ReceiptHooks& hooks, std::stop_token stop,
              JobTimings timings = {});

    // Reads the file (once) and runs it.
    bool ProcessCurrentFile(const std::filesystem::path& path, std::string& error);
    // Runs a job read before; a failure's error is appended to its open file.
    bool ProcessJob(const JobFile& job, std::string& error);
    bool PrepareJobLines(std::vector<std::string>& lines, bool autoCorrect, std::string& failingLine,
                         int& failingIndex, std::string& error);
    bool ProcessLine(std::string_view line, devicelink::ComandaDatecs*& command,
                     devicelink::FiscalPrinterStatus* status, std::string& error);
    // The same with flags for this line's own command only (not for a line sent ahead of it).
    bool ProcessLine(std::string_view line, devicelink::ComandaDatecs*& command,
                     devicelink::FiscalPrinterStatus* status, std::string& error,
                     const devicelink::CallFlags& flags);
    bool SendJobLine(std::string_view line, devicelink::ComandaDatecs*& command, bool callerHandlesErrors,
                     std::string& error);
    bool CloseReceipt(std::string& error);
    // True when the register shows no fiscal receipt open afterwards.
    bool CancelOpenReceipt(std::string& error);
    // For a user's command run outside a job: a lost answer is asked for again this many times
    // with the same frame, quietly, and then the line fails with the exchange's text.
    void LimitLostAnswerRepeats(int repeats) {
        m_repeatLimit = repeats;
        m_quiet = true;
    }

    JobState& State() { return m_state; }
    // The last line failed after it went out and nothing tells whether the register carried it
    // out (no answer, or one that could not tell and could not be settled).
    bool LastLineUnanswered() const {
        return m_lastFailure == Failure::NoAnswer || m_lastFailure == Failure::Unknown;
    }
    // The last line could not be settled: the receipt must be cancelled and the job run again.
    bool RunAgainAsked() const { return m_lastFailure == Failure::RunAgain; }
    // The fiscal receipt this run left: key 23 of the last answer.
    bool ReceiptLeftOpen() const { return m_state.status.FiscalReceiptOpen(); }

  private:
    // Final: settled against the register, and the job cannot go on; never sent again.
    enum class Failure { None, Refused, NoAnswer, Unknown, RunAgain, Final };
    enum class Refusal { OperatorAction, Bounded, Final };
    static constexpr int kMaxRefusals = 3;
    static constexpr int kQuietRepeats = 2;
    // The same frame after a lost answer, before the register is asked what it did.
    static constexpr int kLostAnswerRepeats = 3;
    // A line the register showed not carried out goes out again at most this often.
    static constexpr int kMaxResends = 3;
    static constexpr int kQueryAttempts = 3;
    static constexpr int kKeyZDue = 10;
    static constexpr int kKeyNotAllowed = 11;
    static constexpr int kKeyPaperOut = 20;

    // Sends a built command; a lost answer is asked for again with the same frame.
    bool Exchange(devicelink::ComandaDatecs& command, devicelink::FiscalPrinterStatus* status,
                  std::string& error, const devicelink::CallFlags& flags = {});
    bool RepeatAfterLostAnswer(int repeat, const std::string& error);
    // Answer settlement (answer_settlement.cpp).
    bool Settleable(const devicelink::ComandaDatecs& command) const;
    bool ShouldSettle(const devicelink::ComandaDatecs& command) const;
    Settled SettleUnknown(devicelink::ComandaDatecs& command, std::string& error);
    bool AskRegister(std::string_view question, std::string& error, bool& refused);
    bool AskUntilAnswered(std::string_view question, std::string& error);
    Settled Decide(devicelink::ComandaDatecs& command, std::string& error);
    bool WaitingCondition(std::string& text) const;
    void TrackCarriedOut(const devicelink::ComandaDatecs& command);
    bool ReadCashBefore(std::string& error);
    void ReportGated(const std::string& gateText);
    Refusal ClassifyRefusal(std::string& error) const;
    void ShowStatusChange();
    void Pause(std::chrono::milliseconds duration);
    std::string JobError(int lineNumber, const std::string& line, const std::string& error);
    bool CheckCashWithdrawal(devicelink::ComandaDatecs& command, std::string& error);
    bool WaitForRegister(std::string& error);
    bool Stopping() const { return m_stop.stop_requested(); }

    DeviceSession& m_session;
    LinkHold& m_hold;
    ReceiptHooks& m_hooks;
    std::stop_token m_stop;
    JobTimings m_timings;
    JobState m_state;
    std::string m_lastStatusText;
    Failure m_lastFailure = Failure::None;
    bool m_quiet = false;
    int m_repeatLimit = -1;          // repeats of a frame whose answer was lost; -1: until it comes or a stop
    const JobFile* m_job = nullptr;  // the job in hand, for its error
    JobFile m_readJob;               // a job ProcessCurrentFile read itself
    int m_preparedLines = 0;         // its lines as sent: the close counts as the one after them
    ReceiptProgress m_receipt;
    base::Money m_cashInBefore;  // the day's cash in and out before the cash movement in hand
    base::Money m_cashOutBefore;
    base::Money m_cashMovement;  // the cash movement in hand: positive in, negative out
    int m_zPeriodBefore = 0;     // the Z period open before the Z report in hand
};

// A cash in or out (command 70 with an amount); "70,0" only asks for the drawer's cash.
bool IsCashMovement(const devicelink::ComandaDatecs& command);
// A report line (X, Z, H, F, or device command 69): a job of only these may run while a Z
// report is due, since it is how the Z gets printed.
bool IsReportLine(std::string_view fprintOrDeviceLine);
// Trims every line and drops the "#" lines a failed run appended (the marker line stays).
bool RemoveMessagesFromFile(const std::filesystem::path& path, std::string& error);
// A P line with more than three fields becomes one line per text; texts longer than 27
// characters are cut into lines of 28.
void SplitTextLines(std::vector<std::string>& lines);
// Each C line is appended, after "|", to the last line that can carry a discount.
void MergeDiscountLines(std::vector<std::string>& lines);
// The client fiscal code found in a text line marked by searchText (upper case), when the
// job sells something; empty when none.
std::string FindClientCode(const std::vector<std::string>& lines, const std::string& searchText);

}  // namespace tambo::receipt
