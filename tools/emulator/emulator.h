#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/register_state.h"

namespace tambo::emulator {

struct EmulatorOptions {
    int baudRate = 115200;
    // Pace written bytes at 10 bits a byte and count the request's own time on the line.
    bool wireTime = false;
    std::filesystem::path linkPath;  // optional symbolic link to the pseudo-terminal slave
};

struct ReceivedFrame {
    int sequence = 0;
    int command = 0;
    std::string data;
    bool repeated = false;  // same frame as the previous one: its answer was sent again, not executed
    std::chrono::steady_clock::time_point at;
};

// A fiscal register on a pseudo-terminal: it answers the driver's frames from its own state,
// keeps a ledger of what it printed, and lets tests switch faults on while it runs. All
// methods are thread-safe.
class Emulator {
  public:
    using LedgerEntry = emulator::LedgerEntry;

    explicit Emulator(EmulatorOptions options = {});
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Creates the pseudo-terminal (raw mode on the slave before use), the optional link and the
    // serving thread.
    bool Start(std::string& error);
    void Stop();
    bool Running() const;
    std::string PortPath() const;   // the link if one was asked for, else the slave
    std::string SlavePath() const;  // /dev/pts/N

    // Faults, from any thread. Counts apply to request frames (not to 11h bytes) unless named.
    void SetSilent(int requests);  // ignore the next N requests completely (-1 until cleared with 0)
    void SetSilentLineRequests(int requests);  // the same for 11h bytes asking for report lines
    void SetNak(int requests);                 // answer the next N requests with one 15h byte
    // The next request: 16h every `every` for `during`, then its real answer.
    void SetSynKeepAlive(std::chrono::milliseconds every, std::chrono::milliseconds during);
    void SetCorruptChecksum(int requests);
    void SetPaperOut(bool on);  // key 20 on every answer; printing commands refused
    // Key 10 on every answer; opening a fiscal receipt and selling refused with error 82. A Z
    // report clears it.
    void SetZOverdue(bool on);
    void SetAnswerDelay(std::chrono::milliseconds delay);  // before every answer, until set to 0
    // Forces the result code of a command ("F": refused, state left unchanged); empty clears it.
    void SetResultCode(int command, std::string code);
    // The answers of that command carry this device error number (bits 6..1 of the fourth
    // status byte) and it is not executed; 0 clears it.
    void SetErrorNumber(int command, int number);
    void DisconnectNow();        // closes the master: the device is unplugged
    void DisconnectMidAnswer();  // the next answer stops after about half its bytes, then unplugged

    // Observation.
    std::vector<ReceivedFrame> Received() const;  // every request frame, repeats included
    bool WaitForFrames(size_t count, std::chrono::milliseconds timeout) const;
    void ClearReceived();
    int LineRequests() const;         // 11h bytes received
    int BadFrames() const;            // requests answered with NAK for their checksum or layout
    std::uint64_t WireBytes() const;  // request and answer bytes so far (11h requests not counted)

    // Register state.
    std::vector<LedgerEntry> Ledger() const;
    bool ReceiptOpen() const;
    RegisterState State() const;
    void ModifyState(const std::function<void(RegisterState&)>& change);
    void SetDateTime(const CivilTime& time);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tambo::emulator
