#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "catalogue.h"
#include "command_exchange.h"

namespace tambo::base {
class Logger;
class Metrics;
class Settings;
}  // namespace tambo::base

namespace tambo::devicelink {

struct Diagnostic_Structure {
    std::string FirmwareRev;
    std::string CheckSum;
    std::string Sw;
    std::string SerialNumber;
};

struct Device_Information_Structure {
    std::string SerialNumber;
};

// The link to the register as the whole program shares it: the lock every thread holds from
// before it opens the port until after it closes it, the catalogue's shared command objects
// and the sequence counter.
class DeviceLink {
  public:
    DeviceLink(base::Settings& settings, base::Logger& log);

    std::timed_mutex& Lock() { return m_lock; }
    Catalogue& Commands() { return m_catalogue; }
    SequenceCounter& Sequence() { return m_sequence; }
    base::Settings& Settings() { return m_settings; }
    base::Logger& Log() { return m_log; }
    ExchangeTimings& Timings() { return m_timings; }

    bool ExecuteCommand(Tserial& port, ComandaDatecs& command, FiscalPrinterStatus* status,
                        std::string& error);
    // The same with flags for this call only; the shared command object keeps its own.
    bool ExecuteCommand(Tserial& port, ComandaDatecs& command, FiscalPrinterStatus* status,
                        std::string& error, const CallFlags& flags);
    // Opens the configured port (one attempt), executes, closes.
    bool ExecuteCommandOnConfiguredPort(ComandaDatecs& command, FiscalPrinterStatus* status,
                                        std::string& error);
    // Opens the port named by the setting SerialComPort at the speed of SerialComSpeed; a failed
    // open is tried again 500 ms later until the attempts are used up. code: 0, the Windows code
    // of the last failed open, or 87 (invalid parameter) when the speed is no whole number or the
    // settings are not open. error: the text for the user, the connection error text after a
    // failed open.
    bool OpenConfiguredPort(Tserial& port, int attempts, int& code, std::string& error);

    std::optional<Diagnostic_Structure> ReadDiagnostics(bool calculate, FiscalPrinterStatus* status,
                                                        std::string& error);
    std::optional<Device_Information_Structure> ReadDeviceInformation(Tserial* port, int calculate,
                                                                      FiscalPrinterStatus* status,
                                                                      std::string& error);
    // Command 90 on an open port with the caller's own command object (a code 90 entry) and
    // counter instead of the shared ones, so probes on several ports at once share nothing. Takes
    // no lock and leaves LastStatusBytes alone: the answer may come from another device.
    std::optional<Device_Information_Structure> ReadDeviceInformation(Tserial& port, ComandaDatecs& command,
                                                                      SequenceCounter& sequence,
                                                                      int calculate,
                                                                      FiscalPrinterStatus* status,
                                                                      std::string& error);
    bool TestConnection(const std::string& portName, const std::string& speed, FiscalPrinterStatus* status,
                        std::string& error);

    // The six status bytes of the last answer decoded by any exchange through this link; empty
    // before the first. Readable from any thread while another one holds the link.
    std::string LastStatusBytes() const;

    // Where the link counts its exchanges, their failures by kind and the paper running out;
    // set once, before the first exchange. The metrics must outlive the link.
    void SetMetrics(base::Metrics* metrics);

  private:
    base::Settings& m_settings;
    base::Logger& m_log;
    std::timed_mutex m_lock;
    Catalogue m_catalogue;
    SequenceCounter m_sequence;
    ExchangeTimings m_timings;
    void Count(const ComandaDatecs& command, bool ok, const std::string& error, bool paperRanOut);

    mutable std::mutex m_statusLock;
    std::string m_lastStatus;
    base::Metrics* m_metrics = nullptr;
};

}  // namespace tambo::devicelink
