/*
 * Runs register commands over a serial port, either one the caller has opened or one opened here
 * for a single exchange. The member ExecuteCommand with flags is the central step: it lends the
 * shared sequence counter to the exchange, remembers the status bytes of the last decoded answer
 * and updates the counters. The diagnostics and connection test pass through it. The
 * ReadDeviceInformation overload that takes its own command and sequence bypasses it, leaving the
 * remembered status and the counters alone.
 */
#include "device_link.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/logging.h"
#include "base/metrics.h"
#include "base/settings.h"
#include "base/text.h"

namespace tambo::devicelink {
namespace {

constexpr int kInvalidParameter = 87;  // the Windows code
constexpr auto kReopenPause = std::chrono::milliseconds(500);

constexpr char kExchanges[] = "tambo_register_exchanges_total";
constexpr char kFailures[] = "tambo_register_exchange_failures_total";
constexpr char kPaperOutEvents[] = "tambo_register_paper_out_events_total";
constexpr int kPaperOutKey = 20;

// Blanks around the number are accepted, while the error quotes the text exactly as it was given.
bool ReadSpeed(const std::string& text, int& speed, std::string& error) {
    if (!base::ParseInt(base::Trim(text), speed)) {
        error = "'" + text + "' is not a valid integer value";
        return false;
    }
    return true;
}

}  // namespace

DeviceLink::DeviceLink(base::Settings& settings, base::Logger& log)
    : m_settings(settings), m_log(log), m_catalogue(&log) {}

bool DeviceLink::ExecuteCommand(Tserial& port, ComandaDatecs& command, FiscalPrinterStatus* status,
                                std::string& error) {
    return ExecuteCommand(port, command, status, error, CallFlags{});
}

bool DeviceLink::ExecuteCommand(Tserial& port, ComandaDatecs& command, FiscalPrinterStatus* status,
                                std::string& error, const CallFlags& flags) {
    std::string answerStatus;
    int syncs = 0;
    const bool ok = devicelink::ExecuteCommand(port, m_sequence, command, status, error, m_timings,
                                               ExchangeCall{flags, &m_log, &answerStatus, &syncs});
    // Counted whether or not the command succeeded: one sync followed by one command adds 2 to the
    // exchanges, 1 here and 1 in Count.
    if (m_metrics != nullptr && syncs > 0) {
        m_metrics->Add(kExchanges, {}, syncs);  // the sync is an exchange with the register too
    }
    bool paperRanOut = false;
    // Without a decoded answer the previous status stays. Clearing it on a timeout would make the
    // next answer that reports missing paper count as a new event.
    if (!answerStatus.empty()) {
        std::lock_guard lock(m_statusLock);
        // Compares before the old status is overwritten, and only the change from unset to set
        // counts: three answers in a row with the key set make one event. The lock covers both
        // steps, so two threads cannot both count the same change.
        paperRanOut = !StatusKeySet(m_lastStatus, kPaperOutKey) && StatusKeySet(answerStatus, kPaperOutKey);
        m_lastStatus = std::move(answerStatus);
    }
    Count(command, ok, error, paperRanOut);
    return ok;
}

// Null turns counting off. The counters are declared before the pointer is stored, so Count finds
// them declared.
void DeviceLink::SetMetrics(base::Metrics* metrics) {
    if (metrics != nullptr) {
        using Kind = base::Metrics::Kind;
        metrics->Declare(kExchanges, Kind::Counter, "Commands exchanged with the register.");
        metrics->Declare(kFailures, Kind::Counter,
                         "Failed exchanges by kind: timeout, nak, bad_frame, port_error and cancelled when "
                         "the line failed; refused or gated when the register answered; other.");
        metrics->Declare(kPaperOutEvents, Kind::Counter,
                         "Times the register's answers started to report that the paper is out.");
        metrics->Add(kExchanges, {}, 0);
        metrics->Add(kPaperOutEvents, {}, 0);
    }
    m_metrics = metrics;
}

// Adds one exchange per call, failed or not; repeats on the line are not counted separately. The
// failure kind comes from command.LastOutcome, so this must run before the command is used again.
void DeviceLink::Count(const ComandaDatecs& command, bool ok, const std::string& error, bool paperRanOut) {
    if (m_metrics == nullptr) {
        return;
    }
    m_metrics->Add(kExchanges);
    if (!ok) {
        m_metrics->Add(kFailures, {{"kind", std::string(ExchangeFailureKind(command.LastOutcome, error))}});
    }
    if (paperRanOut) {
        m_metrics->Add(kPaperOutEvents);
    }
}

std::string DeviceLink::LastStatusBytes() const {
    // The copy is made under the lock because an exchange on another thread may be replacing the
    // string.
    std::lock_guard lock(m_statusLock);
    return m_lastStatus;
}

// On success code is 0 and the port is left open for the caller to close. Otherwise code is 87 for
// missing settings or an unreadable speed, or else the result of the last open attempt.
bool DeviceLink::OpenConfiguredPort(Tserial& port, int attempts, int& code, std::string& error) {
    // Looked up by name: outside Init and Release the store knows no setting, and that is an
    // error to report here, not an exception.
    const base::Setting* portSetting = m_settings.GetSetting(base::keys::kSerialComPort.name);
    const base::Setting* speedSetting = m_settings.GetSetting(base::keys::kSerialComSpeed.name);
    // Set ahead of the checks so that both early returns report it.
    code = kInvalidParameter;
    if (portSetting == nullptr || speedSetting == nullptr) {
        error = "Settings are not loaded";
        return false;
    }
    const std::string portName = portSetting->GetValue();
    int speed = 0;
    if (!ReadSpeed(speedSetting->GetValue(), speed, error)) {
        return false;
    }
    // Values below 1 still give one attempt. The pause comes only between attempts: 3 attempts
    // wait at most twice, 1000 ms in total besides the time spent opening.
    for (int attempt = 0; attempt < std::max(attempts, 1); ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(kReopenPause);
        }
        code = port.Open(portName, speed, 0);
        if (code == 0) {
            return true;
        }
    }
    error = ConnectionErrorText(portName, code);
    return false;
}

bool DeviceLink::ExecuteCommandOnConfiguredPort(ComandaDatecs& command, FiscalPrinterStatus* status,
                                                std::string& error) {
    // A reused command may still carry the outcome of an earlier call, and a failed open returns
    // before an exchange could replace it.
    command.LastOutcome = ExchangeOutcome::Refused;  // until a frame leaves
    Tserial port;
    int code = 0;
    // A port that does not open ends the call here, so it appears in neither the exchange nor the
    // failure counter.
    if (!OpenConfiguredPort(port, 1, code, error)) {
        return false;
    }
    const bool ok = ExecuteCommand(port, command, status, error);
    port.Close();
    return ok;
}

std::optional<Diagnostic_Structure> DeviceLink::ReadDiagnostics(bool calculate, FiscalPrinterStatus* status,
                                                                std::string& error) {
    ComandaDatecs* command = m_catalogue.CommandWithCommandCode(90, error);
    if (command == nullptr) {
        return std::nullopt;
    }
    command->Reset();
    // The order matters: when the input is rejected, the port is never opened.
    if (!command->AssignInputs(calculate ? "1" : "0", error) ||
        !ExecuteCommandOnConfiguredPort(*command, status, error)) {
        return std::nullopt;
    }
    const CommandParameterList& out = command->OutputParameters;
    Diagnostic_Structure d;
    const std::string firmware = out.ValueOf("FirmwareRev");
    // Keeps the text before the first blank, so "2.10 X" gives "2.10". Without a blank, find
    // returns npos and substr keeps the whole text.
    d.FirmwareRev = firmware.substr(0, firmware.find(' '));
    d.CheckSum = out.ValueOf("CheckSum");
    d.Sw = out.ValueOf("Sw");
    d.SerialNumber = out.ValueOf("SerialNumber");
    return d;
}

// A given port is used as it is and stays open; with null, the configured port is opened and
// closed around this one command.
std::optional<Device_Information_Structure> DeviceLink::ReadDeviceInformation(Tserial* port, int calculate,
                                                                              FiscalPrinterStatus* status,
                                                                              std::string& error) {
    ComandaDatecs* command = m_catalogue.CommandWithCommandCode(90, error);
    if (command == nullptr) {
        return std::nullopt;
    }
    command->Reset();
    if (!command->AssignInputs(std::to_string(calculate), error)) {
        return std::nullopt;
    }
    const bool ok = port != nullptr ? ExecuteCommand(*port, *command, status, error)
                                    : ExecuteCommandOnConfiguredPort(*command, status, error);
    if (!ok) {
        return std::nullopt;
    }
    return Device_Information_Structure{command->OutputParameters.ValueOf("SerialNumber")};
}

std::optional<Device_Information_Structure> DeviceLink::ReadDeviceInformation(
    Tserial& port, ComandaDatecs& command, SequenceCounter& sequence, int calculate,
    FiscalPrinterStatus* status, std::string& error) {
    command.Reset();
    if (!command.AssignInputs(std::to_string(calculate), error) ||
        !devicelink::ExecuteCommand(port, sequence, command, status, error, m_timings,
                                    ExchangeCall{CallFlags{}, &m_log, nullptr})) {
        return std::nullopt;
    }
    return Device_Information_Structure{command.OutputParameters.ValueOf("SerialNumber")};
}

// Tries the given port name and speed instead of the stored settings. Opening the port is not
// enough: the result is true only when the register also answers the information command.
bool DeviceLink::TestConnection(const std::string& portName, const std::string& speed,
                                FiscalPrinterStatus* status, std::string& error) {
    int baud = 0;
    if (!ReadSpeed(speed, baud, error)) {
        return false;
    }
    Tserial port;
    const int code = port.Open(portName, baud, 0);
    if (code != 0) {
        error = ConnectionErrorText(portName, code);
        return false;
    }
    const bool ok = ReadDeviceInformation(&port, 1, status, error).has_value();
    // Reached whether or not the register answered, so the port is released before the result is
    // returned.
    port.Close();
    return ok;
}

}  // namespace tambo::devicelink
