/*
 * Gives tests a driver's view of the emulator's line: build a request, write it to the port, read
 * the answer and take it apart. Exchange passes through RequestFrame and SendFrame to Port, and
 * the bytes ReadAnswer collects return through DecodeAnswer as an Answer. The fixture hands out
 * the sequence numbers, so a test that wants a repeat builds one frame and sends it twice. Nothing
 * reads in the background: an answer left unread is taken for the next one.
 */
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devicelink/frame_codec.h"
#include "emulator/emulator.h"
#include "temp_dir.h"

namespace tambo::emulator::testing {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

inline constexpr auto kAnswerTimeout = 3000ms;

// The driver's end of the line, with nothing but POSIX calls.
class Port {
  public:
    // Raw mode keeps the terminal layer from echoing or translating frame bytes. A failed open
    // leaves m_fd at -1, which IsOpen reports.
    explicit Port(const std::string& path) {
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_fd >= 0) {
            termios tio{};
            ::tcgetattr(m_fd, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(m_fd, TCSANOW, &tio);
        }
    }
    ~Port() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    bool HungUp() const { return m_hungUp; }

    void Write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                ADD_FAILURE() << "write to the port failed";
                return;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

    // One byte before the deadline; none on time-out or when the other end is gone.
    std::optional<char> ReadByte(SteadyClock::time_point deadline) {
        while (m_fd >= 0) {
            // Rounded up, so that a last 0.4 ms waits 1 ms instead of ending the read early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd fd{m_fd, POLLIN, 0};
            const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
            // A time-out and an interrupted poll both go round again; the deadline check above
            // ends the loop.
            if (ready <= 0) {
                continue;
            }
            // Readable bytes go before the hang-up: poll may report both at once, and the tail of
            // a cut answer must still be delivered.
            if ((fd.revents & POLLIN) != 0) {
                char byte = 0;
                const ssize_t n = ::read(m_fd, &byte, 1);
                if (n == 1) {
                    return byte;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
            }
            m_hungUp = true;
            return std::nullopt;
        }
        return std::nullopt;
    }

    // Bytes up to and including `terminator`; SYN bytes are counted and dropped; a NAK alone
    // is an answer too. Whatever arrived when the deadline passes is returned as it is.
    std::string ReadAnswer(char terminator = devicelink::kTerminator,
                           std::chrono::milliseconds timeout = kAnswerTimeout, int* synCount = nullptr) {
        // One deadline covers the whole answer, so a slow trickle of bytes cannot extend it.
        const auto deadline = SteadyClock::now() + timeout;
        std::string bytes;
        while (const auto byte = ReadByte(deadline)) {
            if (*byte == devicelink::kSyn) {
                if (synCount != nullptr) {
                    ++*synCount;
                }
                continue;
            }
            bytes += *byte;
            // A NAK counts as an answer only as the first byte kept; later in a frame it is
            // ordinary content.
            if (*byte == terminator || (bytes.size() == 1 && *byte == devicelink::kNak)) {
                break;
            }
        }
        return bytes;
    }

    bool WaitForHangUp(std::chrono::milliseconds timeout) {
        const auto deadline = SteadyClock::now() + timeout;
        // Bytes that arrive while waiting are read and thrown away, so read any answer of interest
        // first.
        while (!m_hungUp && SteadyClock::now() < deadline) {
            ReadByte(deadline);
        }
        return m_hungUp;
    }

  private:
    int m_fd = -1;
    bool m_hungUp = false;
};

struct Answer {
    std::string raw;  // as read, terminator included
    bool decoded = false;
    std::string error;
    std::string status;
    std::string data;
    std::vector<std::string> values;

    bool Nak() const { return raw.size() == 1 && raw[0] == devicelink::kNak; }
    // The tens digit of a key is the status byte and the units digit the bit: key 26 is bit 6 of
    // byte 2. Without a six-byte status every key reads as clear, so check `decoded` first.
    bool Key(int key) const {
        return status.size() == 6 &&
               (static_cast<unsigned char>(status[static_cast<size_t>(key / 10)]) >> (key % 10) & 1) != 0;
    }
    // The mask drops bits 7 and 0 of byte 3: D2h gives 52h, which is 82. -1 means there was no
    // status to read.
    int ErrorNumber() const { return status.size() == 6 ? static_cast<unsigned char>(status[3]) & 0x7E : -1; }
    std::string Value(size_t index) const {
        return index < values.size() ? values[index] : std::string("<missing>");
    }
};

// Empty text gives no pieces, but empty fields are kept: "a,,b" gives three.
inline std::vector<std::string> SplitAt(std::string_view text, char separator) {
    std::vector<std::string> out;
    if (text.empty()) {
        return out;
    }
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        out.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    out.emplace_back(text.substr(start));
    return out;
}

inline Answer DecodeAnswer(std::string raw) {
    Answer answer;
    answer.raw = std::move(raw);
    // A time-out, a cut answer and a lone NAK all end here; `raw` tells them apart.
    if (answer.raw.empty() || answer.raw.back() != devicelink::kTerminator) {
        answer.error = "no terminator";
        return answer;
    }
    devicelink::DecodedAnswer decoded;
    answer.decoded = devicelink::DecodeAnswerFrame(
        std::string_view(answer.raw).substr(0, answer.raw.size() - 1), decoded, answer.error);
    answer.status = decoded.status;
    answer.data = decoded.data;
    answer.values = SplitAt(decoded.data, ',');
    return answer;
}

inline std::string RequestFrame(int command, std::string_view data, int sequence) {
    std::string frame;
    std::string error;
    EXPECT_TRUE(devicelink::BuildRequestFrame(command, data, sequence, frame, error)) << error;
    return frame;
}

// One emulator on a link in a private folder, and the driver's end opened on that link.
class EmulatorFixture : public ::testing::Test {
  protected:
    void SetUp() override { StartEmulator({}); }

    void StartEmulator(EmulatorOptions options) {
        // The old port closes before its emulator goes. The sequence number carries on across
        // restarts.
        m_port.reset();
        m_emulator.reset();
        options.linkPath = m_dir / "ttyDAISY";
        m_emulator = std::make_unique<Emulator>(options);
        std::string error;
        ASSERT_TRUE(m_emulator->Start(error)) << error;
        m_port = std::make_unique<Port>(m_emulator->PortPath());
        ASSERT_TRUE(m_port->IsOpen());
    }

    int NextSequence() {
        const int sequence = m_sequence;
        // Past the last number the count wraps to the first.
        m_sequence = m_sequence >= devicelink::kLastSequence ? devicelink::kFirstSequence : m_sequence + 1;
        return sequence;
    }

    Answer SendFrame(const std::string& frame) {
        m_port->Write(frame);
        return DecodeAnswer(m_port->ReadAnswer());
    }

    Answer Exchange(int command, std::string_view data) {
        return SendFrame(RequestFrame(command, data, NextSequence()));
    }

    // An exchange that must succeed with a good frame; failures name the command.
    Answer Good(int command, std::string_view data) {
        Answer answer = Exchange(command, data);
        EXPECT_TRUE(answer.decoded) << command << "," << data << ": " << answer.error;
        EXPECT_FALSE(answer.Key(0) || answer.Key(1) || answer.Key(11))
            << command << "," << data << " was refused by the status bytes";
        return answer;
    }

    void ProgramArticle(int number, const std::string& name, int department) {
        const Answer answer =
            Good(107, "PA" + std::to_string(number) + ",1," + name + "\n," + std::to_string(department));
        EXPECT_EQ(answer.Value(0), "P");
    }

    tambo::testing::TempDir m_dir;
    // Members are destroyed in reverse order: the port, then the emulator, then the folder that
    // holds its link.
    std::unique_ptr<Emulator> m_emulator;
    std::unique_ptr<Port> m_port;
    int m_sequence = devicelink::kFirstSequence;
};

}  // namespace tambo::emulator::testing
