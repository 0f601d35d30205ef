#include "command_exchange.h"

#include <exception>

namespace tambo::devicelink {

bool SendAndReceive(Tserial& port, std::string_view frame, std::string& answer, std::string& error,
                    char terminator, const ExchangeTimings& timings) {
    const int timeoutMs = port.ProbeMode() ? timings.probeReadTimeoutMs : timings.readTimeoutMs;
    const int repeats = port.ProbeMode() ? 0 : timings.repeats;
    for (int attempt = 0;; ++attempt) {
        try {
            port.DiscardInput();
            port.Write(frame);
        } catch (const SerialError& e) {
            error = std::string("COMPort Error:") + e.what();
            return false;
        }
        answer.clear();
        try {
            for (;;) {
                const char byte = port.ReadOneByte(timeoutMs);
                if (byte == kNak) {
                    error = "ERROR NAK Received from printer";
                    return false;
                }
                if (byte == kSyn) {
                    continue;  // still working: each SYN restarts the wait
                }
                if (byte == terminator) {
                    return true;
                }
                answer += byte;
            }
        } catch (const SerialError& e) {
            if (attempt >= repeats) {
                error = std::string("ERROR Reading :") + e.what();
                return false;
            }
        }
    }
}

namespace {

bool Judge(ComandaDatecs& command, FiscalPrinterStatus* status, std::string& error) {
    if (status != nullptr) {
        status->Update(command.StatusBytes);
    }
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
            if (!command.AcceptNotPerformed) {
                error = "Result code different from P(erformed), received:" + code->Value;
                return false;
            }
        }
    }
    if (command.CheckPrinterState && status != nullptr) {
        int severity = 0;
        std::string text;
        if (PrinterStateGate(*status, severity, text)) {
            error = text;
            return false;
        }
    }
    return true;
}

}  // namespace

bool ExecuteCommand(Tserial& port, SequenceCounter& sequence, ComandaDatecs& command,
                    FiscalPrinterStatus* status, std::string& error, const ExchangeTimings& timings) {
    try {
        const int used = sequence.Current();
        std::string frame;
        if (!BuildRequestFrame(command.Code, command.RequestData(), used, frame, error)) {
            return false;
        }
        std::string answer;
        if (!SendAndReceive(port, frame, answer, error, command.RawTextAnswer ? kLineFeed : kTerminator,
                            timings)) {
            return false;
        }
        sequence.AdvanceFrom(used);
        if (command.RawTextAnswer) {
            std::string lookupError;
            if (CommandParameter* out = command.OutputParameters.ParameterWithName("Answer", lookupError)) {
                out->SetValue(std::move(answer));
            }
            return true;
        }
        DecodedAnswer decoded;
        if (!DecodeAnswerFrame(answer, decoded, error)) {
            return false;
        }
        command.StatusBytes = decoded.status;
        if (!ParseAnswerData(command.Code, command.InputParameters.ValueOf("Command"),
                             command.OutputParameters, command.AllowExtraAnswerFields, command.Name,
                             decoded.data, error)) {
            return false;
        }
        return Judge(command, status, error);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace tambo::devicelink
