#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tambo::devicelink {

inline constexpr char kPreamble = '\x01';
inline constexpr char kPostAmble2 = '\x04';
inline constexpr char kPostAmble = '\x05';
inline constexpr char kTerminator = '\x03';
inline constexpr char kNak = '\x15';
inline constexpr char kSyn = '\x16';
inline constexpr char kLineFeed = '\x0A';
// Asks the register for the next line of a report that it streams as text.
inline constexpr char kNextReportLine = '\x11';

// LEN is one byte and counts 24h more than the data, so the data part holds at most 219 bytes.
inline constexpr size_t kMaxRequestData = 219;
inline constexpr int kFirstSequence = 38;
inline constexpr int kLastSequence = 254;

// Sum of the bytes after the preamble up to and including the end of `frame`.
std::uint16_t Checksum(std::string_view frameFromPreamble);
// Four digits, most significant first, each sent as 30h + digit (A..F travel as ':'..'?').
std::string EncodeBcc(std::uint16_t sum);

// Builds a complete request frame. Refuses data that no frame can carry (over 219 bytes, or
// holding 04h or 05h) with a text naming the command, before anything is sent.
bool BuildRequestFrame(int code, std::string_view data, int sequence, std::string& frame, std::string& error);

struct DecodedAnswer {
    std::string status;  // six bytes
    std::string data;
};

// Decodes the bytes of an answer read up to, not including, its terminator. Every failure
// text starts with kDecodeError and carries the FIFO hint.
inline constexpr std::string_view kDecodeError = "ERROR Decode : ";
bool DecodeAnswerFrame(std::string_view bytes, DecodedAnswer& answer, std::string& error);

// The register's side, for the emulator: a whole answer frame including the terminator.
std::string BuildAnswerFrame(int sequence, int command, std::string_view data, std::string_view status);

struct DecodedRequest {
    int sequence = 0;
    int command = 0;
    std::string data;
};
// The register's side: a request frame from preamble to terminator (terminator excluded).
bool DecodeRequestFrame(std::string_view bytes, DecodedRequest& request, std::string& error);

// The link's sequence number, 38..254. Advanced once per exchange whose answer was read to
// its terminator; the advance is from the number used, so a number is never skipped or
// advanced twice even if two exchanges race. A register takes a frame with the number of the
// previous one for a repeat and answers it from memory without executing it, so after a failed
// exchange the number is kept only for the same frame again: any other frame gets the next one.
// A new counter does not know the register's last number (the program started again, or a port
// search talked to the register with counters of its own), so it is unsynced until a harmless
// frame of its own got an answer with its number.
class SequenceCounter {
  public:
    int Current() const;
    bool Synced() const;
    void MarkSynced();
    void RequireSync();
    void AdvanceFrom(int used);
    void Advance() { AdvanceFrom(Current()); }

    // The number for a frame about to go out (its command code and data part).
    int NumberFor(int code, std::string_view data);
    // The exchange of that frame got no answer: the register may have executed it and holds
    // the number, so only the same frame may go out with it again.
    void MarkFailed(int used, int code, std::string_view data);

  private:
    struct FailedFrame {
        int sequence = 0;
        int code = 0;
        std::string data;
    };

    void AdvanceLocked(int used);

    mutable std::mutex m_lock;
    int m_value = kFirstSequence;
    std::optional<FailedFrame> m_failed;
    bool m_synced = false;
};

}  // namespace tambo::devicelink
