#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "comanda_datecs.h"
#include "frame_codec.h"
#include "printer_status.h"
#include "tserial.h"

namespace tambo::base {
class Logger;
}

namespace tambo::devicelink {

struct ExchangeTimings {
    int readTimeoutMs = 500;  // per byte; each byte, SYN included, restarts it
    int repeats = 2;
    int probeReadTimeoutMs = 600;
    // All bytes of one attempt other than SYN must arrive within this time, counted only while
    // an answer is being collected, so SYN alone still waits without limit. The largest frame
    // (229 bytes) takes 239 ms at 9600 baud; this leaves room for a dropped stale frame too.
    int answerLimitMs = 2000;
    // Bytes collected for one answer (SYN and terminator not counted); a frame has at most 228.
    std::size_t maxAnswerBytes = 512;
};

// Flags for one call that differ from the command object's own; the object is not changed, so
// another thread never sees them.
struct CallFlags {
    std::optional<bool> acceptNotPerformed;
    std::optional<bool> checkPrinterState;
};

// What one call adds to an exchange: its own flags, the log that notes dropped answers, and
// where the status bytes of a decoded answer go (left empty when none decoded).
struct ExchangeCall {
    CallFlags flags;
    base::Logger* log = nullptr;
    std::string* answerStatus = nullptr;
    int* syncs = nullptr;  // counts the sync frames sent ahead of the command (a new link's first)
};

// One request on the wire and its answer up to the terminator, with the repeats on silence,
// SYN waits and NAK refusal. The terminator is not stored. A framed answer whose SEQ or CMD
// is not the request's is dropped (and logged) and reading goes on; the time and size limits
// of `timings` end a line that never stops sending.
bool SendAndReceive(Tserial& port, std::string_view frame, std::string& answer, std::string& error,
                    char terminator, const ExchangeTimings& timings = {}, base::Logger* log = nullptr);

// How reading a report sent as text ended.
enum class ReportStreamEnd { Complete, Stopped, Failed };

// A report the register has ready, on an open port: firstLine is the answer that asked for it;
// then 11h per line up to the end marker, and one closing 11h whose answer changes nothing.
// Each line's text goes to onLine; a stop ends it after the current line. error: why it failed.
ReportStreamEnd ReadReportStream(Tserial& port, const std::string& firstLine, const ExchangeTimings& timings,
                                 base::Logger* log, std::stop_token stop,
                                 const std::function<void(const std::string&)>& onLine, std::string& error);

// Frames the command, exchanges it, decodes and judges the answer; sets command.LastOutcome.
bool ExecuteCommand(Tserial& port, SequenceCounter& sequence, ComandaDatecs& command,
                    FiscalPrinterStatus* status, std::string& error, const ExchangeTimings& timings = {});
bool ExecuteCommand(Tserial& port, SequenceCounter& sequence, ComandaDatecs& command,
                    FiscalPrinterStatus* status, std::string& error, const ExchangeTimings& timings,
                    const ExchangeCall& call);

// What went wrong in a failed exchange, for counting: "timeout", "nak", "bad_frame", "port_error"
// and "cancelled" when the line failed, "refused" or "gated" when the register answered, "other".
std::string_view ExchangeFailureKind(ExchangeOutcome outcome, std::string_view error);

}  // namespace tambo::devicelink
