#include "command_exchange.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include "base/helpers.h"
#include "base/logging.h"

namespace tambo::devicelink {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTimeout = "Timeout";
constexpr std::string_view kTooLong = "Answer too long";
constexpr std::string_view kCancelled = "Read cancelled";
constexpr std::string_view kNumberTaken = "Frame taken for a repeat";
constexpr std::string_view kReadingError = "ERROR Reading :";
constexpr std::string_view kNakError = "ERROR NAK Received from printer";
constexpr std::string_view kPortError = "COMPort Error:";
// The frame that syncs a new counter: the date and time, read only.
constexpr int kSyncCode = 62;

// One request's reading state, shared by its attempts.
struct Exchange {
    Tserial& port;
    std::string_view frame;
    char terminator;
    const ExchangeTimings& timings;
    base::Logger* log;
    int byteTimeoutMs = 0;
    // An answer carried our SEQ for another command: the register took our frame for a repeat
    // of its previous one and did not execute it.
    bool numberTaken = false;
    // Stop at such an answer instead of waiting for ours: the register has said all it will.
    bool endOnNumberTaken = false;
};

bool ReadingFailed(std::string& error, std::string_view reason) {
    error = kReadingError;
    error += reason;
    return false;
}

int Byte(std::string_view bytes, size_t index) {
    return static_cast<unsigned char>(bytes[index]);
}

// A whole frame that answers another request (a late copy of an earlier answer, or the
// register's memory of another command): it must not be taken for ours.
bool ForeignFrame(Exchange& x, std::string_view answer) {
    if (x.terminator != kTerminator || answer.size() < 4 || answer[0] != kPreamble) {
        return false;
    }
    // A single byte asking for the next report line carries no number to compare with.
    if (x.frame.size() < 4 || x.frame[0] != kPreamble) {
        return false;
    }
    const bool sameSeq = answer[2] == x.frame[2];
    const bool sameCmd = answer[3] == x.frame[3];
    if (sameSeq && sameCmd) {
        return false;
    }
    x.numberTaken = x.numberTaken || sameSeq;
    if (x.log != nullptr) {
        x.log->LogError("Answer dropped: SEQ " + std::to_string(Byte(answer, 2)) + " CMD " +
                        std::to_string(Byte(answer, 3)) + " does not answer SEQ " +
                        std::to_string(Byte(x.frame, 2)) + " CMD " + std::to_string(Byte(x.frame, 3)));
    }
    return true;
}

// Reads one attempt's answer up to the terminator. Throws SerialError when a byte does not
// come in time (a repeat may mend that); returns false with the error for an end that a
// repeat would not mend (NAK, a line that sends too long or too much).
bool ReadAnswer(Exchange& x, std::string& answer, std::string& error) {
    const auto limit = std::chrono::milliseconds(x.timings.answerLimitMs);
    Clock::duration spent{};  // collecting answers already dropped
    Clock::time_point started{};
    answer.clear();
    for (;;) {
        int waitMs = x.byteTimeoutMs;
        bool limitBinds = false;
        if (!answer.empty()) {
            const auto left = limit - spent - (Clock::now() - started);
            const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            if (leftMs <= 0) {
                return ReadingFailed(error, kTimeout);
            }
            limitBinds = leftMs < waitMs;
            waitMs = static_cast<int>(std::min<long long>(waitMs, leftMs));
        }
        char byte = 0;
        try {
            byte = x.port.ReadOneByte(waitMs);
        } catch (const SerialError& e) {
            if (limitBinds && e.what() == kTimeout) {
                return ReadingFailed(error, kTimeout);  // the answer's time is up: no repeat
            }
            throw;
        }
        if (byte == kNak) {
            error = kNakError;
            return false;
        }
        if (byte == kSyn) {
            continue;  // still working: each SYN restarts the wait
        }
        if (byte == x.terminator) {
            if (!ForeignFrame(x, answer)) {
                return true;
            }
            if (x.numberTaken && x.endOnNumberTaken) {
                return ReadingFailed(error, kNumberTaken);
            }
            spent += Clock::now() - started;
            answer.clear();
            continue;
        }
        if (answer.empty()) {
            started = Clock::now();
        }
        if (answer.size() >= x.timings.maxAnswerBytes) {
            return ReadingFailed(error, kTooLong);
        }
        answer += byte;
    }
}

bool Receive(Exchange& x, std::string& answer, std::string& error) {
    const int repeats = x.port.ProbeMode() ? 0 : x.timings.repeats;
    x.byteTimeoutMs = x.port.ProbeMode() ? x.timings.probeReadTimeoutMs : x.timings.readTimeoutMs;
    for (int attempt = 0;; ++attempt) {
        try {
            x.port.DiscardInput();
            x.port.Write(x.frame);
        } catch (const SerialError& e) {
            if (x.port.Cancelled()) {
                return ReadingFailed(error, kCancelled);
            }
            error = std::string(kPortError) + e.what();
            return false;
        }
        try {
            return ReadAnswer(x, answer, error);
        } catch (const SerialError& e) {
            // A cancelled port fails at once: a stop must not wait for the repeats.
            if (attempt >= repeats || x.port.Cancelled()) {
                return ReadingFailed(error, e.what());
            }
        }
    }
}

// Whether the register carried the command out, by what its answer says.
bool CarriedOut(const ComandaDatecs& command) {
    std::string ignored;
    if (!DeviceErrorNumber(command.StatusBytes, ignored) || CommandRefusedByStatus(command.StatusBytes)) {
        return false;
    }
    if (command.Code == 114 || command.Code == 146) {
        return true;
    }
    std::string lookupError;
    const CommandParameter* code = command.OutputParameters.ParameterWithName("Code", lookupError);
    return code == nullptr || code->Unset || code->Value == "P";
}

// Printing is not allowed and no document is open: a command judged by the gate could not print,
// unless its own result code says it was performed.
bool RefusedForPrinting(const ComandaDatecs& command, const FiscalPrinterStatus& status) {
    if (status.IsSet(23) || status.IsSet(25) || status.IsSet(26)) {
        return false;
    }
    std::string lookupError;
    const CommandParameter* code = command.OutputParameters.ParameterWithName("Code", lookupError);
    return code == nullptr || code->Value != "P";
}

bool Judge(ComandaDatecs& command, FiscalPrinterStatus* status, const CallFlags& flags, std::string& error) {
    if (status != nullptr) {
        status->Update(command.StatusBytes);
    }
    command.LastOutcome = CarriedOut(command) ? ExchangeOutcome::Accepted : ExchangeOutcome::Refused;
    // The cash query reads the drawer even while the register reports an error number.
    const bool cashQuery = command.Code == 70 && command.InputParameters.ValueOf("Amount") == "0";
    if (!cashQuery && !DeviceErrorNumber(command.StatusBytes, error)) {
        return false;
    }
    if (command.Code != 114 && command.Code != 146) {
        std::string lookupError;
        const CommandParameter* code = command.OutputParameters.ParameterWithName("Code", lookupError);
        if (code == nullptr) {
            error = lookupError;  // meaningful only if a later step fails
        } else if (code->Value != "P") {
            command.ResultNotPerformed = true;
            if (!flags.acceptNotPerformed.value_or(command.AcceptNotPerformed)) {
                error = "Result code different from P(erformed), received:" + code->Value;
                return false;
            }
        }
    }
    const bool gate = flags.checkPrinterState.value_or(command.CheckPrinterState) && status != nullptr;
    if (!gate && CommandRefusedByStatus(command.StatusBytes)) {
        // Refused (syntax, unknown, not allowed, password) with empty answer values: taking that
        // for success read a register's VAT rates or counters as blanks.
        FiscalPrinterStatus refused;
        refused.Update(command.StatusBytes);
        int severity = 0;
        if (!PrinterStateGate(refused, severity, error)) {
            error = "ErrorCode:GeneralError\n#Eroare Generala";
        }
        return false;
    }
    if (gate) {
        int severity = 0;
        std::string text;
        if (PrinterStateGate(*status, severity, text)) {
            error = text;
            if (command.LastOutcome == ExchangeOutcome::Accepted) {
                command.LastOutcome =
                    RefusedForPrinting(command, *status) ? ExchangeOutcome::Refused : ExchangeOutcome::Gated;
            }
            return false;
        }
    }
    return true;
}

// Stores a decoded answer in the command and judges it.
bool TakeAnswer(ComandaDatecs& command, const DecodedAnswer& decoded, FiscalPrinterStatus* status,
                const ExchangeCall& call, std::string& error) {
    command.StatusBytes = decoded.status;
    if (call.answerStatus != nullptr) {
        *call.answerStatus = decoded.status;
    }
    if (!ParseAnswerData(command.Code, command.InputParameters.ValueOf("Command"), command.OutputParameters,
                         command.AllowExtraAnswerFields, command.Name, decoded.data, error)) {
        command.LastOutcome = CarriedOut(command) ? ExchangeOutcome::Gated : ExchangeOutcome::Refused;
        return false;
    }
    return Judge(command, status, call.flags, error);
}

// A register answers a frame with the number of its last frame from memory, whatever the
// frame asks: a cash-in with the number of a cash query before a restart gets the query's
// answer, which looks like a cash-in's, and nothing is paid in. So a new counter first sends
// a read whose answer is dropped; once any answer with its number came back, the register's
// last number is that one and every later frame's number is new to it.
bool SyncSequence(Tserial& port, SequenceCounter& sequence, const ExchangeTimings& timings, base::Logger* log,
                  int* syncs, std::string& error) {
    if (syncs != nullptr) {
        ++*syncs;
    }
    const int used = sequence.NumberFor(kSyncCode, "");
    std::string frame;
    if (!BuildRequestFrame(kSyncCode, "", used, frame, error)) {
        return false;
    }
    Exchange x{port, frame, kTerminator, timings, log};
    x.endOnNumberTaken = true;
    std::string answer;
    DecodedAnswer decoded;
    const bool answered = Receive(x, answer, error) && DecodeAnswerFrame(answer, decoded, error);
    if (!answered && !x.numberTaken) {
        sequence.MarkFailed(used, kSyncCode, "");
        return false;
    }
    sequence.AdvanceFrom(used);
    sequence.MarkSynced();
    error.clear();
    return true;
}

}  // namespace

bool SendAndReceive(Tserial& port, std::string_view frame, std::string& answer, std::string& error,
                    char terminator, const ExchangeTimings& timings, base::Logger* log) {
    Exchange x{port, frame, terminator, timings, log};
    return Receive(x, answer, error);
}

bool ExecuteCommand(Tserial& port, SequenceCounter& sequence, ComandaDatecs& command,
                    FiscalPrinterStatus* status, std::string& error, const ExchangeTimings& timings) {
    return ExecuteCommand(port, sequence, command, status, error, timings, ExchangeCall{});
}

bool ExecuteCommand(Tserial& port, SequenceCounter& sequence, ComandaDatecs& command,
                    FiscalPrinterStatus* status, std::string& error, const ExchangeTimings& timings,
                    const ExchangeCall& call) {
    command.LastOutcome = ExchangeOutcome::NoAnswer;
    if (call.answerStatus != nullptr) {
        call.answerStatus->clear();
    }
    std::optional<int> used;
    std::string data;
    try {
        data = command.RequestData();
        std::string frame;
        // A frame that cannot be built needs no sync either.
        if (!BuildRequestFrame(command.Code, data, sequence.Current(), frame, error) ||
            (!sequence.Synced() && !SyncSequence(port, sequence, timings, call.log, call.syncs, error))) {
            command.LastOutcome = ExchangeOutcome::Refused;  // nothing left for the register
            return false;
        }
        used = sequence.NumberFor(command.Code, data);
        if (!BuildRequestFrame(command.Code, data, *used, frame, error)) {
            command.LastOutcome = ExchangeOutcome::Refused;
            return false;
        }
        Exchange x{port, frame, command.RawTextAnswer ? kLineFeed : kTerminator, timings, call.log};
        std::string answer;
        if (!Receive(x, answer, error)) {
            if (x.numberTaken) {
                sequence.AdvanceFrom(*used);  // not executed, and the number is the register's old one
            } else {
                sequence.MarkFailed(*used, command.Code, data);
            }
            return false;
        }
        DecodedAnswer decoded;
        if (!command.RawTextAnswer && !DecodeAnswerFrame(answer, decoded, error)) {
            // A damaged answer tells nothing: the command may have run, so only this frame may
            // go out with this number again, and the register then answers from its memory.
            sequence.MarkFailed(*used, command.Code, data);
            return false;
        }
        sequence.AdvanceFrom(*used);
        if (command.RawTextAnswer) {
            std::string lookupError;
            if (CommandParameter* out = command.OutputParameters.ParameterWithName("Answer", lookupError)) {
                out->SetValue(std::move(answer));
            }
            command.LastOutcome = ExchangeOutcome::Accepted;
            return true;
        }
        return TakeAnswer(command, decoded, status, call, error);
    } catch (const std::exception& e) {
        // Whether the frame left is unknown: its number is kept for the same frame only.
        if (used) {
            sequence.MarkFailed(*used, command.Code, data);
        }
        error = e.what();
        return false;
    }
}

std::string_view ExchangeFailureKind(ExchangeOutcome outcome, std::string_view error) {
    const auto reading = [error](std::string_view reason) {
        return error.starts_with(kReadingError) && error.substr(kReadingError.size()) == reason;
    };
    // The line's own failures first: a sync that got no answer leaves the outcome Refused.
    if (error.starts_with(kNakError)) {
        return "nak";
    }
    if (reading(kTimeout)) {
        return "timeout";
    }
    if (reading(kCancelled)) {
        return "cancelled";
    }
    if (reading(kTooLong) || error.starts_with(kDecodeError)) {
        return "bad_frame";
    }
    if (error.starts_with(kReadingError) || error.starts_with(kPortError)) {
        return "port_error";
    }
    switch (outcome) {
        case ExchangeOutcome::Refused:
            return "refused";
        case ExchangeOutcome::Gated:
            return "gated";
        default:
            return "other";
    }
}

ReportStreamEnd ReadReportStream(Tserial& port, const std::string& firstLine, const ExchangeTimings& timings,
                                 base::Logger* log, std::stop_token stop,
                                 const std::function<void(const std::string&)>& onLine, std::string& error) {
    bool last = false;
    std::string wireLine = firstLine;
    const std::string next(1, kNextReportLine);
    for (;;) {
        std::string text;
        if (!base::ConvertReportLineInText(wireLine, text, last, error)) {
            return ReportStreamEnd::Failed;
        }
        if (!last && onLine) {  // the end marker carries no text
            onLine(text);
        }
        if (last) {
            break;
        }
        if (stop.stop_requested()) {
            return ReportStreamEnd::Stopped;
        }
        wireLine.clear();
        if (!SendAndReceive(port, next, wireLine, error, '\n', timings, log)) {
            return ReportStreamEnd::Failed;
        }
    }
    std::string closing;
    std::string ignored;
    SendAndReceive(port, next, closing, ignored, kTerminator, timings, log);
    return ReportStreamEnd::Complete;
}

}  // namespace tambo::devicelink
