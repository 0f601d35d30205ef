#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tambo::devicelink {

// Raised by reads and writes; the message is one of "Write Timeout", "COM Error, disconnected",
// "Read cancelled", "Timeout".
class SerialError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The serial link to the register: raw 8 bits, one stop bit, no flow control, opened
// exclusively for one job and closed again. Port names are device paths ("/dev/ttyUSB0").
class Tserial {
  public:
    Tserial();
    ~Tserial();
    Tserial(const Tserial&) = delete;
    Tserial& operator=(const Tserial&) = delete;

    // 0 on success, else a Windows error code (2 missing, 5 busy, 31 unusable, 16 blank name,
    // 1000 + errno otherwise).
    int Open(const std::string& portName, int baudRate, int parity);
    void Close();
    bool IsOpen() const;

    // No-op on a closed port; throws SerialError("Write Timeout") when the write fails, or
    // "Read cancelled" when Cancel ends a wait for the line to take the bytes.
    void Write(std::string_view bytes);
    void Write(char byte) { Write(std::string_view(&byte, 1)); }
    // Bytes received and not yet read; 0 when closed; throws "COM Error, disconnected".
    int BytesWaiting();
    // Up to count bytes that are already there, without waiting; 0 when closed; throws
    // "Read cancelled" or "COM Error, disconnected".
    int Read(char* buffer, int count);
    // Waits up to timeoutMs for one byte (poll, no busy wait); throws "Read cancelled",
    // "Timeout" or "COM Error, disconnected".
    char ReadOneByte(int timeoutMs);
    // Drops everything received so far; throws "COM Error, disconnected".
    void DiscardInput();

    // From any thread: wakes a waiting read or write at once; every later read fails.
    void Cancel();
    bool Cancelled() const;
    // Atomic because the port search may look at it from its own thread.
    void SetProbeMode(bool on) { m_probeMode.store(on); }
    bool ProbeMode() const { return m_probeMode.load(); }

    const std::string& PortName() const { return m_portName; }
    int BaudRate() const { return m_baudRate; }

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_portName;
    int m_baudRate = 0;
    int m_parity = 0;
    std::atomic<bool> m_probeMode = false;
};

// "Eroare conectare port " + port + ". " + the sentence for 31, 2 or 5 + "#code#", trimmed.
std::string ConnectionErrorText(const std::string& port, int code);
// 3 for a text holding "#31#", else 2.
int ClassifyConnectionError(std::string_view text);

// Serial devices present (ttyS, ttyUSB, ttyACM, rfcomm with a device behind them), as device
// paths in natural order (ttyUSB2 before ttyUSB10). The folder is a seam for tests.
std::vector<std::string> ListComPorts(const std::filesystem::path& sysClassTty = "/sys/class/tty");

}  // namespace tambo::devicelink
