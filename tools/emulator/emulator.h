#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/register_state.h"

namespace tambo::emulator {

struct EmulatorOptions {
    int baudRate = 115200;
    // Pace written bytes at 10 bits a byte and count the request's own time on the line.
    bool wireTime = false;
    // The symbolic link to the pseudo-terminal slave that drivers open; without one the
    // emulator makes its own in a private folder.
    std::filesystem::path linkPath;
};

struct ReceivedFrame {
    int sequence = 0;
    int command = 0;
    std::string data;
    // Same sequence number as the previous frame: its answer was sent again, nothing executed.
    bool repeated = false;
    std::chrono::steady_clock::time_point at;
    bool executed = false;  // the command took effect (not refused, not a repeat)
    // A repeat of the remembered frame's command with other data: it got that frame's answer,
    // which a driver cannot tell from its own (a cash query's for a cash-in).
    bool answeredForAnother = false;
    std::size_t wireBytes = 0;  // the request's bytes and those of the answer it got, if any
};

// What the seeded random faults did to one request.
enum class Fault {
    None,
    Silence,         // no answer, not executed
    LostAnswer,      // executed (or answered from memory), the answer never leaves
    LateAnswer,      // answered after RandomFaults::lateBy
    Nak,             // refused with 15h, not executed
    SynBurst,        // SYN every synEvery for synFor, then the answer
    BadChecksum,     // the answer's BCC is spoiled
    PaperOutBefore,  // the paper runs out before the request is served
    PaperOutAfter,   // the request is served, then the paper runs out
    NotAllowed,      // a new request is refused with key 11
    NotInPcMode,     // a new request answers with key 26 clear, refused if it prints
    Disconnect,      // served, the answer cut halfway, unplugged; plugged back after replugAfter
};

// Per request one fault at most, drawn from a generator seeded with `seed`: the same seed and
// the same requests give the same faults. Probabilities add up to at most 1; the rest of the
// requests are served normally.
struct RandomFaults {
    std::uint32_t seed = 1;
    double silence = 0;
    double lostAnswer = 0;
    double lateAnswer = 0;
    double nak = 0;
    double synBurst = 0;
    double badChecksum = 0;
    double paperOutBefore = 0;
    double paperOutAfter = 0;
    double notAllowed = 0;
    double notInPcMode = 0;
    double disconnect = 0;
    std::chrono::milliseconds lateBy{700};
    std::chrono::milliseconds synEvery{60};
    std::chrono::milliseconds synFor{300};
    int paperBackAfter = 3;  // the paper is back for the request that many requests later
    std::chrono::milliseconds replugAfter{200};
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
    // Waits until the line is plugged in (again, after a random disconnect); false on time-out.
    bool WaitUntilPlugged(std::chrono::milliseconds timeout) const;
    std::string PortPath() const;   // the link: it follows the register through replugs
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
    // The next N requests are served (executed, or answered from memory when repeated) but
    // their answers never leave; -1 until cleared with 0.
    void SetAnswerLost(int requests);
    // The same for the requests of one command whose data starts with `dataPrefix` (a cash
    // movement "70,1" and not the cash query "70,0"), repeats of them included.
    void SetAnswerLostFor(int command, std::string dataPrefix, int requests);
    // The next N answers leave `delay` late (on top of SetAnswerDelay).
    void SetLateAnswers(std::chrono::milliseconds delay, int answers);
    // The next command that prints is carried out, then the paper runs out: its answer carries
    // key 20 and later printing commands are refused until SetPaperOut(false).
    void SetPaperOutAfterNextPrint();
    // The same for one command: its next request that prints finds the paper gone (refused, key
    // 20 alone), or takes effect and then the paper runs out (key 20 on its own answer). Either
    // way the paper stays out until SetPaperOut(false).
    void SetPaperOutBefore(int command);
    // Wire-time pacing (EmulatorOptions::wireTime) switched on or off while running.
    void SetWireTime(bool on);
    void SetPaperOutAfter(int command);
    // Key 26: while clear (not in PC mode) commands that print are refused.
    void SetPrintingAllowed(bool on);
    // Refuses the command with key 11 (command not allowed) until switched off.
    void SetNotAllowed(int command, bool on);
    // What opening a fiscal receipt (48) must carry as password; a wrong one is refused with key 16.
    void SetOperatorPassword(std::string password);
    // The next request is not served: instead one byte that is no part of a frame goes out
    // every `every` for `during`.
    void SetBabble(std::chrono::milliseconds every, std::chrono::milliseconds during);
    void SetRandomFaults(const RandomFaults& faults);
    void ClearRandomFaults();
    // One entry per request frame since SetRandomFaults, Fault::None included.
    std::vector<Fault> FaultLog() const;

    // Observation.
    std::vector<ReceivedFrame> Received() const;  // every request frame, repeats included
    bool WaitForFrames(size_t count, std::chrono::milliseconds timeout) const;
    void ClearReceived();
    // How often the command took effect since the start, repeats and refusals not counted.
    int ExecutedCount(int command) const;
    int LineRequests() const;         // 11h bytes received
    int BadFrames() const;            // requests answered with NAK for their checksum or layout
    std::uint64_t WireBytes() const;  // request and answer bytes so far (11h requests not counted)

    // Register state.
    std::vector<LedgerEntry> Ledger() const;
    // The ledger's entries of one kind ("fiscal", "cancelled", ...), in order.
    std::vector<LedgerEntry> Ledger(std::string_view kind) const;
    bool ReceiptOpen() const;
    // The BMP file stored by the last complete logo transfer (202); empty before one.
    std::string LogoBitmap() const;
    // The value of a printer option (255) as the register answers it; empty for an unknown name.
    std::string PrinterOption(const std::string& name) const;
    // How often the register took its new settings and logo (202 UPDATE).
    int SettingsUpdates() const;
    RegisterState State() const;
    void ModifyState(const std::function<void(RegisterState&)>& change);
    void SetDateTime(const CivilTime& time);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tambo::emulator
