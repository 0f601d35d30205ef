#pragma once

#include <string>
#include <string_view>

#include "comanda_datecs.h"
#include "frame_codec.h"
#include "printer_status.h"
#include "tserial.h"

namespace tambo::devicelink {

struct ExchangeTimings {
    int readTimeoutMs = 500;
    int repeats = 2;
    int probeReadTimeoutMs = 600;
};

// One request on the wire and its answer up to the terminator, with the repeats on silence,
// SYN waits and NAK refusal. The terminator is not stored.
bool SendAndReceive(Tserial& port, std::string_view frame, std::string& answer, std::string& error,
                    char terminator, const ExchangeTimings& timings = {});

// Frames the command, exchanges it, decodes and judges the answer.
bool ExecuteCommand(Tserial& port, SequenceCounter& sequence, ComandaDatecs& command,
                    FiscalPrinterStatus* status, std::string& error, const ExchangeTimings& timings = {});

}  // namespace tambo::devicelink
