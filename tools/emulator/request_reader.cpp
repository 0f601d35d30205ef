/*
 * Cuts a byte stream into requests with two states: between frames it looks for a preamble or a
 * next-line byte, inside one it collects bytes until LEN says the frame is complete. The partial
 * frame stays in m_frame between calls, so Feed takes pieces of any size. Feed doesn't notice
 * silence, so the caller has to wait until Deadline and then call Expire.
 */
#include "emulator/request_reader.h"

#include "devicelink/frame_codec.h"

namespace tambo::emulator {
namespace {

// LEN counts the data plus 24h; the whole frame is the data plus ten bytes.
constexpr size_t kMinLen = 0x24;
constexpr size_t kLenToFrameSize = 0x1A;

}  // namespace

void RequestReader::Feed(std::string_view bytes, Clock::time_point at, std::vector<Request>& requests) {
    for (const char byte : bytes) {
        if (!m_inFrame) {
            if (byte == devicelink::kPreamble) {
                m_inFrame = true;
                m_frame.assign(1, byte);
                m_first = at;
                m_last = at;
            } else if (byte == devicelink::kNextReportLine) {
                requests.push_back({Request::Kind::NextLine, std::string(1, byte), at});
            }
            continue;
        }
        m_frame += byte;
        m_last = at;
        // The preamble is already stored, so m_frame[1] exists here. The cast keeps a LEN of 80h
        // or more from turning negative.
        const size_t len = static_cast<unsigned char>(m_frame[1]);
        // Rejecting a small LEN first keeps the subtraction below from wrapping around: the least
        // accepted LEN gives 36 - 26 = 10 bytes.
        if (len < kMinLen) {
            requests.push_back({Request::Kind::Malformed, m_frame, m_first});
            Reset();
        } else if (m_frame.size() == len - kLenToFrameSize) {
            requests.push_back({Request::Kind::Frame, m_frame, m_first});
            Reset();
        }
    }
}

std::optional<RequestReader::Clock::time_point> RequestReader::Deadline() const {
    if (!m_inFrame) {
        return std::nullopt;
    }
    return m_last + kInterByteTimeout;
}

void RequestReader::Expire(Clock::time_point now, std::vector<Request>& requests) {
    if (m_inFrame && now >= m_last + kInterByteTimeout) {
        requests.push_back({Request::Kind::Malformed, m_frame, m_first});
        Reset();
    }
}

void RequestReader::Reset() {
    m_inFrame = false;
    m_frame.clear();
}

}  // namespace tambo::emulator
