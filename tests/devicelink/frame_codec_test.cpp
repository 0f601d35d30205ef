/*
 * Checks the bytes the codec puts into request frames, how it takes frames apart again, and the
 * sequence numbers those frames carry. Expected request bytes are written out by hand, while
 * broken answers are either short byte lists or a good answer that was cut or altered. The
 * decoders get a frame without its terminator, so the last byte is dropped before each successful
 * decode. The counter tests start every scenario from a fresh counter, and the threaded ones check
 * just the range, because the interleaving of the threads decides the final number.
 */
#include "devicelink/frame_codec.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tambo::devicelink {
namespace {

const std::string kHint = " - Atentie! USE FIFO trebuie BIFAT la COM in Device Manager";

// Takes int because a braced list of char would reject values such as 0x80 as narrowing where char
// is signed.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s += static_cast<char>(v);
    }
    return s;
}

// A well-formed answer without its terminator, as the exchange hands it to the decoder.
std::string Answer(std::string_view data, std::string_view status) {
    std::string frame = BuildAnswerFrame(0x30, 0x5A, data, status);
    frame.pop_back();
    return frame;
}

// Six bytes, so in a built answer the post amble stands seven places after the 04h; the cut points
// in the failure cases count on that.
const std::string kStatus = Bytes({0x80, 0x80, 0xC0, 0x80, 0x80, 0x80});

TEST(FrameCodec, WorkedExample) {
    std::string frame, error;
    ASSERT_TRUE(BuildRequestFrame(90, "0", 38, frame, error)) << error;
    // LEN is 0x20 plus the count of bytes from LEN through 05h: 5 here, so 0x25. The checksum adds
    // those same bytes: 0x25 + 0x26 + 0x5A + 0x30 + 0x05 = 0x00DA, sent as the digits 0, 0, D, A,
    // each added to 0x30, which gives 30 30 3D 3A.
    EXPECT_EQ(frame, Bytes({0x01, 0x25, 0x26, 0x5A, 0x30, 0x05, 0x30, 0x30, 0x3D, 0x3A, 0x03}));
}

TEST(FrameCodec, EmptyDataAndLowByteOfCode) {
    std::string frame, error;
    ASSERT_TRUE(BuildRequestFrame(130, "", 254, frame, error)) << error;
    // With no data the frame is 01h, LEN, SEQ, CMD, 05h, four checksum digits and the terminator,
    // ten bytes in all.
    ASSERT_EQ(frame.size(), 10u);
    EXPECT_EQ(frame.substr(0, 5), Bytes({0x01, 0x24, 0xFE, 0x82, 0x05}));
    EXPECT_EQ(frame.back(), kTerminator);
    // The mask turns 999999 (0xF423F) into 0x3F, which is the command byte expected at index 3.
    ASSERT_TRUE(BuildRequestFrame(999999 & 0x1FF, "", 38, frame, error));
    EXPECT_EQ(static_cast<unsigned char>(frame[3]), (999999 & 0x1FF) & 0xFF);
}

TEST(FrameCodec, ChecksumDigitsAboveNineTravelAsPunctuation) {
    // Each hex digit is added to 0x30 and not mapped to a letter: A becomes 0x3A, a colon, and F
    // becomes 0x3F, a question mark.
    EXPECT_EQ(EncodeBcc(0xABCF), ":;<?");
    EXPECT_EQ(EncodeBcc(0x0000), "0000");
    EXPECT_EQ(EncodeBcc(0x1234), "1234");
    // Answers whose checksums hold hex letters decode.
    int withLetters = 0;
    for (size_t n = 1; n < 60; ++n) {
        const std::string answer = Answer(std::string(n, 'z'), kStatus);
        // The terminator is already gone, so the last four bytes are the checksum digits; lengths
        // whose checksum has no digit above 9 prove nothing here and are skipped.
        if (answer.substr(answer.size() - 4).find_first_of(":;<=>?") == std::string::npos) {
            continue;
        }
        ++withLetters;
        DecodedAnswer decoded;
        std::string error;
        EXPECT_TRUE(DecodeAnswerFrame(answer, decoded, error)) << error;
        EXPECT_EQ(decoded.data.size(), n);
    }
    // Guards the loop itself: if every length had been skipped, the decode checks above would
    // never have run.
    EXPECT_GT(withLetters, 0);
}

TEST(FrameCodec, RefusesDataNoFrameCanCarry) {
    std::string frame, error;
    // 219 is the longest data a one-byte LEN allows: 0x20 + 4 + 219 = 255. One more byte would
    // need 256.
    EXPECT_TRUE(BuildRequestFrame(54, std::string(219, 'a'), 38, frame, error));
    EXPECT_EQ(static_cast<unsigned char>(frame[1]), 0xFF);
    // Besides the overlong data, these hold 04h and 05h, the bytes that mark the parts of a frame,
    // so a reader could not tell them from the real markers.
    for (const std::string& data : {std::string(220, 'a'), std::string("a\x04"), std::string("\x05")}) {
        SCOPED_TRACE(data.size());
        error.clear();
        EXPECT_FALSE(BuildRequestFrame(54, data, 38, frame, error));
        EXPECT_NE(error.find("Command 54"), std::string::npos) << error;
    }
}

TEST(FrameCodec, DecodesDataAndStatus) {
    DecodedAnswer decoded;
    std::string error;
    ASSERT_TRUE(DecodeAnswerFrame(Answer("P,12,,3", kStatus), decoded, error)) << error;
    EXPECT_EQ(decoded.data, "P,12,,3");
    EXPECT_EQ(decoded.status, kStatus);

    ASSERT_TRUE(DecodeAnswerFrame(Answer("", kStatus), decoded, error)) << error;
    EXPECT_EQ(decoded.data, "");

    // Bytes after the BCC are ignored; SEQ and CMD need not match any request.
    ASSERT_TRUE(DecodeAnswerFrame(Answer("1", kStatus) + "junk", decoded, error)) << error;
}

TEST(FrameCodec, EveryDecodeFailureHasItsTextAndTheHint) {
    const std::string good = Answer("17,5", kStatus);
    const size_t post2 = good.find('\x04');
    std::string badBcc = good;
    // Swaps one valid digit for another, so the frame stays well formed and just the sum differs.
    badBcc.back() = badBcc.back() == '0' ? '1' : '0';
    std::string outOfRangeBcc = good;
    // 'A' is 0x41, above the highest checksum digit 0x3F, so this byte is no digit at all.
    outOfRangeBcc.back() = 'A';
    std::string noPost = good;
    // Skips the 04h and the six status bytes to land on the post amble.
    noPost[post2 + 7] = 'x';

    // The cases follow the order in which the parts of an answer stand, each input ending or going
    // wrong one part later. The messages are compared exactly, including the space at the end of
    // the CMD text.
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"nothing", "", "Not enough data to read PREAMBLE"},
        {"no preamble", "\x02\x25", "No Preamble Found"},
        {"only preamble", "\x01", "Not enough data to read LEN"},
        {"no seq", Bytes({1, 0x2A}), "Not enough data to read SEQ"},
        {"no cmd", Bytes({1, 0x2A, 0x26}), "Not enough data to read CMD "},
        {"nothing after cmd", Bytes({1, 0x2A, 0x26, 0x30}), "Not enough data to read POST_AMBLE2"},
        {"no 04h at all", Bytes({1, 0x2A, 0x26, 0x30, 'P', ',', '1'}), "POST_AMBLE2 Not Found"},
        {"short status", good.substr(0, post2 + 4), "Not enough data to read STATUS"},
        {"no post amble", good.substr(0, post2 + 7), "Not enough data to read POST_AMBLE"},
        {"wrong post amble", noPost, "POST_AMBLE Not Found"},
        {"short bcc", good.substr(0, good.size() - 1), "Not enough data to read BCC"},
        {"wrong bcc", badBcc, "PRINTER BCC is wrong"},
        {"bcc byte out of range", outOfRangeBcc, "PRINTER BCC is wrong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedAnswer decoded;
        std::string error;
        EXPECT_FALSE(DecodeAnswerFrame(c.bytes, decoded, error));
        EXPECT_EQ(error, std::string("ERROR Decode : ") + c.message + kHint);
    }
}

TEST(FrameCodec, RequestRoundTripForTheRegisterSide) {
    std::string frame, error;
    // Sequence 200 is above 127, so it comes back right only if the byte is read as unsigned.
    ASSERT_TRUE(BuildRequestFrame(48, "1,1", 200, frame, error));
    frame.pop_back();
    DecodedRequest request;
    ASSERT_TRUE(DecodeRequestFrame(frame, request, error)) << error;
    EXPECT_EQ(request.sequence, 200);
    EXPECT_EQ(request.command, 48);
    EXPECT_EQ(request.data, "1,1");
    // Index 4 is the first data byte. Raising it from '1' to '2' makes the sum one more than the
    // checksum in the frame, so decoding must fail.
    frame[4] = '2';
    EXPECT_FALSE(DecodeRequestFrame(frame, request, error));
}

TEST(SequenceCounter, StartsAt38AndWrapsAfter254) {
    SequenceCounter counter;
    EXPECT_EQ(counter.Current(), 38);
    for (int expected = 39; expected <= 254; ++expected) {
        counter.Advance();
        ASSERT_EQ(counter.Current(), expected);
    }
    counter.Advance();
    EXPECT_EQ(counter.Current(), 38);
}

TEST(SequenceCounter, AdvanceFromANumberAlreadyPassedDoesNothing) {
    SequenceCounter counter;
    counter.AdvanceFrom(38);
    // The counter is at 39 by now, so this second call from 38 is stale and must leave it there.
    counter.AdvanceFrom(38);
    EXPECT_EQ(counter.Current(), 39);

    // Many threads each advancing from the number they read: no number is skipped.
    SequenceCounter shared;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                shared.AdvanceFrom(shared.Current());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Two threads that read the same number move the counter once between them, so the total
    // number of steps is not fixed.
    EXPECT_GE(shared.Current(), kFirstSequence);
    EXPECT_LE(shared.Current(), kLastSequence);
}

// After a failed exchange the register may hold the number with that frame: only the same
// frame may reuse it, anything else goes out with the next one.
TEST(SequenceCounter, AFailedFrameKeepsItsNumberOnlyForItself) {
    const struct {
        const char* name;
        int code;
        std::string data;
        int expected;
    } cases[] = {
        {"the same frame again", 48, "1,1", 40},
        {"another command", 90, "1,1", 41},
        {"the same command with other data", 48, "1,2", 41},
        {"the same code with no data", 48, "", 41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceCounter counter;
        counter.AdvanceFrom(38);
        counter.AdvanceFrom(39);
        ASSERT_EQ(counter.NumberFor(48, "1,1"), 40);
        counter.MarkFailed(40, 48, "1,1");
        EXPECT_EQ(counter.NumberFor(c.code, c.data), c.expected);
        EXPECT_EQ(counter.Current(), c.expected);
        // Once moved on, the failed frame is forgotten: it is no longer the register's last.
        EXPECT_EQ(counter.NumberFor(48, "1,1"), c.expected);
    }
}

TEST(SequenceCounter, AnAnswerOrAStaleMarkEndsTheMemoryOfTheFailedFrame) {
    SequenceCounter answered;
    answered.MarkFailed(38, 48, "1,1");
    answered.AdvanceFrom(38);  // the repeat got its answer
    // Had the failure been remembered past the answer, this different command would have skipped
    // to 40.
    EXPECT_EQ(answered.NumberFor(90, ""), 39);
    EXPECT_EQ(answered.NumberFor(97, ""), 39) << "nothing failed since";

    SequenceCounter stale;
    stale.MarkFailed(37, 48, "1,1");  // not the current number: ignored
    EXPECT_EQ(stale.NumberFor(90, ""), 38);

    SequenceCounter wrapped;
    // Stops at the last number, 254, without wrapping, so that the failed frame holds the end of
    // the range.
    for (int n = kFirstSequence; n < kLastSequence; ++n) {
        wrapped.AdvanceFrom(n);
    }
    wrapped.MarkFailed(kLastSequence, 48, "1,1");
    EXPECT_EQ(wrapped.NumberFor(90, ""), kFirstSequence) << "the wrap rule holds for the skip too";
}

TEST(SequenceCounter, FailedFramesFromManyThreadsNeverLeaveTheRange) {
    SequenceCounter shared;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared, t] {
            for (int i = 0; i < 1000; ++i) {
                // Another thread may move the counter before this number is used below, so both
                // MarkFailed and AdvanceFrom also get numbers that are already stale.
                const int used = shared.NumberFor(t, std::to_string(i % 3));
                if (i % 2 == 0) {
                    shared.MarkFailed(used, t, std::to_string(i % 3));
                } else {
                    shared.AdvanceFrom(used);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_GE(shared.Current(), kFirstSequence);
    EXPECT_LE(shared.Current(), kLastSequence);
}

}  // namespace
}  // namespace tambo::devicelink
