/*
 * Packs commands into the byte frames sent to the register and unpacks its answers, with the
 * mirror pair for the register's side. Both directions share one checksum, taken from after the
 * preamble through 05h and sent as four digits. The decoders fill the caller's result only after
 * the checksum matched, so a refused frame leaves it as it was. The counter at the end chooses the
 * sequence number of the next request under its own mutex.
 */
#include "frame_codec.h"

namespace tambo::devicelink {
namespace {

constexpr std::string_view kFifoHint = " - Atentie! USE FIFO trebuie BIFAT la COM in Device Manager";

bool Fail(std::string& error, std::string_view message) {
    error = kDecodeError;
    error += message;
    error += kFifoHint;
    return false;
}

std::uint16_t SumBytes(std::string_view bytes) {
    std::uint32_t sum = 0;
    for (char c : bytes) {
        // char may be signed: without the cast a byte of 80h or more would lower the sum instead
        // of raising it.
        sum += static_cast<unsigned char>(c);
    }
    return static_cast<std::uint16_t>(sum);
}

// The four BCC bytes back to a number; false for a byte outside 30h..3Fh.
bool ReadBcc(std::string_view bcc, std::uint16_t& value) {
    value = 0;
    for (char c : bcc) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x30 || b > 0x3F) {
            return false;
        }
        // Each digit pushes the earlier ones up four bits: "01:?" gives 0, 1, 1Ah and at last
        // 1AFh.
        value = static_cast<std::uint16_t>((value << 4) | (b - 0x30));
    }
    return true;
}

}  // namespace

std::uint16_t Checksum(std::string_view frameFromPreamble) {
    // The empty case is caught first because substr(1) on an empty view throws.
    return frameFromPreamble.empty() ? 0 : SumBytes(frameFromPreamble.substr(1));
}

std::string EncodeBcc(std::uint16_t sum) {
    std::string out(4, '0');
    // Filled from the right, as the lowest four bits come off first: 01AFh becomes "01:?", and a
    // small sum keeps its leading zeros.
    for (int i = 3; i >= 0; --i) {
        out[static_cast<size_t>(i)] = static_cast<char>(0x30 + (sum & 0x0F));
        sum = static_cast<std::uint16_t>(sum >> 4);
    }
    return out;
}

bool BuildRequestFrame(int code, std::string_view data, int sequence, std::string& frame,
                       std::string& error) {
    if (data.size() > kMaxRequestData) {
        error = "Command " + std::to_string(code) + ": data of " + std::to_string(data.size()) +
                " bytes is longer than the " + std::to_string(kMaxRequestData) + " bytes a frame can carry";
        return false;
    }
    if (data.find(kPostAmble2) != std::string_view::npos || data.find(kPostAmble) != std::string_view::npos) {
        error =
            "Command " + std::to_string(code) + ": data holds the byte 04h or 05h, which no frame can carry";
        return false;
    }
    frame.clear();
    frame.reserve(data.size() + 10);
    frame += kPreamble;
    // Empty data gives 24h and the full 219 bytes give FFh, the most one byte holds; the size
    // check above keeps this from wrapping.
    frame += static_cast<char>(data.size() + 0x24);
    frame += static_cast<char>(sequence & 0xFF);
    frame += static_cast<char>(code & 0xFF);
    frame += data;
    frame += kPostAmble;
    // The sum has to be taken here, while 05h is the last byte: the digits and the terminator are
    // not part of it.
    frame += EncodeBcc(Checksum(frame));
    frame += kTerminator;
    return true;
}

bool DecodeAnswerFrame(std::string_view bytes, DecodedAnswer& answer, std::string& error) {
    if (bytes.empty()) {
        return Fail(error, "Not enough data to read PREAMBLE");
    }
    if (bytes[0] != kPreamble) {
        return Fail(error, "No Preamble Found");
    }
    size_t pos = 1;
    // LEN, SEQ and CMD are read but not checked: the answer belongs to whatever command waits.
    for (const char* field : {"LEN", "SEQ", "CMD "}) {
        if (pos >= bytes.size()) {
            return Fail(error, std::string("Not enough data to read ") + field);
        }
        ++pos;
    }
    // The data ends at the first 04h. Without one it counts as empty and pos stays where it is, so
    // one of the two checks below reports the failure.
    const size_t post2 = bytes.find(kPostAmble2, pos);
    const size_t dataEnd = post2 == std::string_view::npos ? pos : post2;
    const std::string_view data = bytes.substr(pos, dataEnd - pos);
    pos = dataEnd;
    if (pos >= bytes.size()) {
        return Fail(error, "Not enough data to read POST_AMBLE2");
    }
    if (bytes[pos] != kPostAmble2) {
        return Fail(error, "POST_AMBLE2 Not Found");
    }
    ++pos;
    // pos was inside the bytes before the step, so it is at most their size and the subtraction
    // cannot wrap; the same holds before the BCC.
    if (bytes.size() - pos < 6) {
        return Fail(error, "Not enough data to read STATUS");
    }
    const std::string_view status = bytes.substr(pos, 6);
    pos += 6;
    if (pos >= bytes.size()) {
        return Fail(error, "Not enough data to read POST_AMBLE");
    }
    if (bytes[pos] != kPostAmble) {
        return Fail(error, "POST_AMBLE Not Found");
    }
    ++pos;
    if (bytes.size() - pos < 4) {
        return Fail(error, "Not enough data to read BCC");
    }
    std::uint16_t received = 0;
    if (!ReadBcc(bytes.substr(pos, 4), received) || received != Checksum(bytes.substr(0, pos))) {
        return Fail(error, "PRINTER BCC is wrong");
    }
    answer.status = std::string(status);
    answer.data = std::string(data);
    return true;
}

std::string BuildAnswerFrame(int sequence, int command, std::string_view data, std::string_view status) {
    std::string frame;
    frame.reserve(data.size() + 20);
    frame += kPreamble;
    // LEN counts LEN, SEQ, CMD, the data, 04h, the status and 05h, plus 20h.
    frame += static_cast<char>((0x20 + 3 + data.size() + 1 + status.size() + 1) & 0xFF);
    frame += static_cast<char>(sequence & 0xFF);
    frame += static_cast<char>(command & 0xFF);
    frame += data;
    frame += kPostAmble2;
    frame += status;
    frame += kPostAmble;
    frame += EncodeBcc(Checksum(frame));
    frame += kTerminator;
    return frame;
}

bool DecodeRequestFrame(std::string_view bytes, DecodedRequest& request, std::string& error) {
    // 01 LEN SEQ CMD DATA 05 BCC(4)
    if (bytes.size() < 9 || bytes[0] != kPreamble) {
        error = "request too short or without preamble";
        return false;
    }
    const size_t len = static_cast<unsigned char>(bytes[1]);
    // LEN below 24h is ruled out first, as the unsigned subtraction would wrap. A frame without
    // data has nine bytes here, so LEN 26h means two data bytes and eleven in all.
    if (len < 0x24 || len - 0x24 + 9 != bytes.size()) {
        error = "request length does not match LEN";
        return false;
    }
    const size_t post = bytes.size() - 5;
    if (bytes[post] != kPostAmble) {
        error = "request without POST_AMBLE";
        return false;
    }
    std::uint16_t received = 0;
    if (!ReadBcc(bytes.substr(post + 1, 4), received) || received != Checksum(bytes.substr(0, post + 1))) {
        error = "request checksum is wrong";
        return false;
    }
    request.sequence = static_cast<unsigned char>(bytes[2]);
    request.command = static_cast<unsigned char>(bytes[3]);
    request.data = std::string(bytes.substr(4, post - 4));
    return true;
}

int SequenceCounter::Current() const {
    std::lock_guard lock(m_lock);
    return m_value;
}

bool SequenceCounter::Synced() const {
    std::lock_guard lock(m_lock);
    return m_synced;
}

void SequenceCounter::MarkSynced() {
    std::lock_guard lock(m_lock);
    m_synced = true;
}

void SequenceCounter::RequireSync() {
    std::lock_guard lock(m_lock);
    m_synced = false;
}

void SequenceCounter::AdvanceFrom(int used) {
    std::lock_guard lock(m_lock);
    AdvanceLocked(used);
}

// The caller holds m_lock, which is not recursive; that is why NumberFor comes here and not
// through AdvanceFrom.
void SequenceCounter::AdvanceLocked(int used) {
    if (m_value != used) {
        return;  // another exchange already moved past it
    }
    // 253 goes to 254, and 254 goes back to 38.
    m_value = used >= kLastSequence ? kFirstSequence : used + 1;
    m_failed.reset();
}

int SequenceCounter::NumberFor(int code, std::string_view data) {
    std::lock_guard lock(m_lock);
    // If code 90 with data "1" failed under 40, the same frame gets 40 again, while another code
    // or other data moves the counter to 41 first.
    if (m_failed && m_failed->sequence == m_value && (m_failed->code != code || m_failed->data != data)) {
        AdvanceLocked(m_value);
    }
    return m_value;
}

void SequenceCounter::MarkFailed(int used, int code, std::string_view data) {
    std::lock_guard lock(m_lock);
    // Once the counter has moved on, the failed number is not the next one handed out, so there is
    // nothing to remember.
    if (m_value == used) {
        m_failed = FailedFrame{used, code, std::string(data)};
    }
}

}  // namespace tambo::devicelink
