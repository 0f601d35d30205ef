#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tambo::emulator {

// Splits the bytes the driver writes into requests: frames (by their LEN byte), single 11h
// bytes between frames, and frames that are malformed or stopped arriving. Other bytes between
// frames are line noise and are dropped.
class RequestReader {
  public:
    using Clock = std::chrono::steady_clock;

    struct Request {
        enum class Kind { Frame, NextLine, Malformed };
        Kind kind = Kind::Frame;
        std::string bytes;            // the whole frame, preamble to terminator
        Clock::time_point firstByte;  // when its first byte arrived
    };

    // A frame whose next byte does not come within this time is given up as malformed.
    static constexpr std::chrono::milliseconds kInterByteTimeout{300};

    void Feed(std::string_view bytes, Clock::time_point at, std::vector<Request>& requests);
    // When the frame in progress times out; none while between frames.
    std::optional<Clock::time_point> Deadline() const;
    void Expire(Clock::time_point now, std::vector<Request>& requests);
    void Reset();

  private:
    bool m_inFrame = false;
    std::string m_frame;
    Clock::time_point m_first;
    Clock::time_point m_last;
};

}  // namespace tambo::emulator
