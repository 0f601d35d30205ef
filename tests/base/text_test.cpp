/*
 * Pins down the text helpers through tables of bytes: conversion between UTF-8 and Windows-1250,
 * decoding of job files by byte order mark, line splitting and joining, atomic file replacement,
 * and integer parsing. The two conversions are checked first against fixed bytes, then against
 * each other, so an error that cancels itself out in a round trip still shows. Tests that touch
 * the disk make their own temporary folder, which lets them list it afterwards and notice a stray
 * temporary file. Most tables carry a name that SCOPED_TRACE prints, because the raw bytes would
 * be hard to recognise in a failure message.
 */
#include "base/text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "file_info.h"
#include "temp_dir.h"

namespace tambo::base {
namespace {

using tambo::testing::InfoOf;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

// Windows-1250 bytes with no character assigned.
bool IsUndefinedAnsiByte(unsigned char b) {
    // The round-trip test skips exactly these bytes, so one added here by mistake would silently
    // lose its coverage. UndefinedBytesKeepTheirValue repeats the list and has to be changed
    // together with it.
    return b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98;
}

// How many '?' a malformed sequence yields is the decoder's choice; only the runs matter.
std::string CollapseQuestionMarks(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != '?' || out.empty() || out.back() != '?') {
            out.push_back(c);
        }
    }
    return out;
}

// Returns bare names, without descending into subfolders. The iteration order is unspecified, so
// callers compare the whole list only where one name is expected and otherwise check the size or
// emptiness.
std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Windows-1250 has s and t with cedilla but not with comma below, so both spellings must land on
// the same byte: C8 99 and C5 9F each give BA. A character the code page lacks becomes exactly one
// '?', however many bytes it took in UTF-8; the four-byte emoji shows this.
TEST(TextUtf8ToAnsi, ConvertsToCodePage) {
    struct Case {
        const char* name;
        std::string_view utf8;
        std::string_view ansi;
    };
    static constexpr Case kCases[] = {
        {"ascii", "Bon fiscal 12.50\t;", "Bon fiscal 12.50\t;"},
        {"empty", "", ""},
        {"s comma below", "\xC8\x99", "\xBA"},
        {"t comma below", "\xC8\x9B", "\xFE"},
        {"S comma below", "\xC8\x98", "\xAA"},
        {"T comma below", "\xC8\x9A", "\xDE"},
        {"s cedilla", "\xC5\x9F", "\xBA"},
        {"t cedilla", "\xC5\xA3", "\xFE"},
        {"S cedilla", "\xC5\x9E", "\xAA"},
        {"T cedilla", "\xC5\xA2", "\xDE"},
        {"a breve", "\xC4\x83", "\xE3"},
        {"a circumflex", "\xC3\xA2", "\xE2"},
        {"i circumflex", "\xC3\xAE", "\xEE"},
        {"capitals", "\xC4\x82\xC3\x82\xC3\x8E", "\xC3\xC2\xCE"},
        {"euro", "\xE2\x82\xAC", "\x80"},
        {"word", "Pl\xC4\x83ti\xC8\x9B\xC4\x83 \xC3\xAEn \xE2\x82\xAC", "Pl\xE3ti\xFE\xE3 \xEEn \x80"},
        {"n tilde not in code page", "a\xC3\xB1z", "a?z"},
        {"cjk", "\xE6\x97\xA5", "?"},
        {"emoji", "x\xF0\x9F\x98\x80y", "x?y"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi);
    }
}

// Each bad sequence must become question marks without swallowing the valid text around it. In "C3
// C3 A2" the first C3 is an unfinished lead byte, but the second still pairs with A2 to give
// U+00E2, which is byte E2. The same holds for the 'Z' that follows a truncated sequence.
TEST(TextUtf8ToAnsi, MalformedInputBecomesQuestionMark) {
    struct Case {
        const char* name;
        std::string_view utf8;
        std::string_view ansi;
    };
    // A hex escape in a literal takes in all the hex digits that follow it. The plain letters
    // placed after escapes are therefore Z and y; a letter from a to f there would change the
    // byte.
    static constexpr Case kCases[] = {
        {"truncated at end", "ab\xC8", "ab?"},
        {"truncated three-byte before ascii", "\xE2\x82Z", "?Z"},
        {"truncated four-byte before ascii", "\xF0\x9F\x98Z", "?Z"},
        {"lead byte then lead byte", "\xC3\xC3\xA2", "?\xE2"},
        {"lone continuation", "x\x80y", "x?y"},
        {"several continuations", "x\x80\xBFy", "x?y"},
        {"overlong slash", "x\xC0\xAFy", "x?y"},
        {"overlong three-byte", "x\xE0\x80\xAFy", "x?y"},
        {"overlong euro", "\xF0\x82\x82\xAC", "?"},
        {"surrogate high", "x\xED\xA0\x80y", "x?y"},
        {"surrogate low", "x\xED\xBF\xBFy", "x?y"},
        {"above U+10FFFF", "x\xF4\x90\x80\x80y", "x?y"},
        {"invalid byte FF", "x\xFFy", "x?y"},
        {"invalid byte F8", "x\xF8\x88\x80\x80\x80y", "x?y"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string ansi = Utf8ToAnsi(c.utf8);
        // Only the converted text is collapsed, so an expected value must never hold two question
        // marks in a row.
        EXPECT_EQ(CollapseQuestionMarks(ansi), c.ansi);
    }
}

// The way back yields the cedilla letters: BA gives C5 9F, not C8 99. Text typed with comma-below
// letters therefore does not return to its original UTF-8 after passing through the code page.
TEST(TextAnsiToUtf8, KnownBytes) {
    struct Case {
        std::string_view ansi;
        std::string_view utf8;
    };
    // The last case gives its length explicitly, because a view built from a plain literal ends at
    // the first zero byte and would test just "a".
    static constexpr Case kCases[] = {
        {"Total", "Total"},
        {"\x80", "\xE2\x82\xAC"},
        {"\xBA", "\xC5\x9F"},
        {"\xFE", "\xC5\xA3"},
        {"\xAA", "\xC5\x9E"},
        {"\xDE", "\xC5\xA2"},
        {"\xE3", "\xC4\x83"},
        {"\xE2", "\xC3\xA2"},
        {"\xEE", "\xC3\xAE"},
        {"\xC3", "\xC4\x82"},
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.ansi));
        EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8);
    }
}

// A separate small encoder, so that expected values do not come from the code under test. It has
// no four-byte form and is valid up to U+FFFF, which covers the code points passed to it here. For
// 0x20AC the three bytes are E0|2 = E2, 80|02 = 82 and 80|2C = AC.
std::string Utf8Of(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Two bytes carry eleven bits, the upper five in the lead byte. For 0x015F, 0x15F >> 6 is
        // 5, giving C5, and the low six bits 1F give 9F.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Code points of Windows-1250 as published, across its upper half.
TEST(TextCodePage, KnownCodePointsBothWays) {
    struct Case {
        unsigned char byte;
        char32_t cp;
    };
    static constexpr Case kCases[] = {
        {0x80, 0x20AC}, {0x82, 0x201A}, {0x84, 0x201E}, {0x85, 0x2026}, {0x86, 0x2020}, {0x87, 0x2021},
        {0x89, 0x2030}, {0x8A, 0x0160}, {0x8B, 0x2039}, {0x8C, 0x015A}, {0x8D, 0x0164}, {0x8E, 0x017D},
        {0x8F, 0x0179}, {0x91, 0x2018}, {0x92, 0x2019}, {0x93, 0x201C}, {0x94, 0x201D}, {0x95, 0x2022},
        {0x96, 0x2013}, {0x97, 0x2014}, {0x99, 0x2122}, {0x9A, 0x0161}, {0x9C, 0x015B}, {0x9E, 0x017E},
        {0xA0, 0x00A0}, {0xA1, 0x02C7}, {0xA3, 0x0141}, {0xA4, 0x00A4}, {0xA5, 0x0104}, {0xAA, 0x015E},
        {0xAF, 0x017B}, {0xB3, 0x0142}, {0xB9, 0x0105}, {0xBA, 0x015F}, {0xBC, 0x013D}, {0xBD, 0x02DD},
        {0xC3, 0x0102}, {0xC8, 0x010C}, {0xCA, 0x0118}, {0xD0, 0x0110}, {0xD5, 0x0150}, {0xD7, 0x00D7},
        {0xD8, 0x0158}, {0xDE, 0x0162}, {0xDF, 0x00DF}, {0xE3, 0x0103}, {0xF5, 0x0151}, {0xFB, 0x0171},
        {0xFE, 0x0163}, {0xFF, 0x02D9}, {0x41, 0x0041}, {0x7F, 0x007F},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        const std::string ansi(1, static_cast<char>(c.byte));
        EXPECT_EQ(AnsiToUtf8(ansi), Utf8Of(c.cp));
        // The reverse check works because each byte in the table has its own code point. A
        // comma-below letter could not be added here, since it shares its byte with the cedilla
        // form.
        EXPECT_EQ(Utf8ToAnsi(Utf8Of(c.cp)), ansi);
    }
}

// These bytes turn into the control code point of the same number rather than '?': 0x81 becomes
// U+0081, encoded as C2 81. Only this direction is pinned; nothing here says what Utf8ToAnsi makes
// of such a code point.
TEST(TextCodePage, UndefinedBytesKeepTheirValue) {
    for (unsigned char b : {0x81, 0x83, 0x88, 0x90, 0x98}) {
        SCOPED_TRACE(static_cast<int>(b));
        EXPECT_TRUE(IsUndefinedAnsiByte(b));
        EXPECT_EQ(AnsiToUtf8(std::string(1, static_cast<char>(b))), Utf8Of(b));
    }
}

TEST(TextAnsiToUtf8, Utf8ToAnsiInvertsEveryDefinedByte) {
    // The counter is an int because an unsigned char is always below 256 and the loop would never
    // end.
    for (int b = 0; b < 256; ++b) {
        if (IsUndefinedAnsiByte(static_cast<unsigned char>(b))) {
            continue;
        }
        const std::string ansi(1, static_cast<char>(b));
        const std::string utf8 = AnsiToUtf8(ansi);
        EXPECT_EQ(Utf8ToAnsi(utf8), ansi) << "byte " << b;
        // Two functions that merely copied their input would also pass the round trip. Requiring
        // at least two bytes for the upper half rules that out.
        if (b >= 0x80) {
            EXPECT_GE(utf8.size(), 2u) << "byte " << b << " must become a multi-byte character";
        }
    }
}

// The mark alone decides: without one the bytes pass through untouched, even when they would be
// valid UTF-8. With one, the mark is removed and the rest converted. Here question marks are
// compared without collapsing, so a lone surrogate, a surrogate pair or an odd final byte must
// each yield exactly one.
TEST(TextDecodeJobFileBytes, ByteOrderMarkSelectsEncoding) {
    struct Case {
        const char* name;
        std::string_view bytes;
        std::string_view ansi;
    };
    // In the "utf16le" case the units after the mark are 0053, 0219 and 20AC, giving S, BA and 80.
    // The pair D83D DE00 is one character outside the code page, hence one '?'. A lone high
    // surrogate uses up only its own unit, so the Z after it survives. Cases with zero bytes state
    // their length, or the view would stop early.
    static constexpr Case kCases[] = {
        {"no mark keeps bytes", "S\xBA\xFE \x80", "S\xBA\xFE \x80"},
        {"no mark keeps UTF-8 looking bytes", "\xC8\x99", "\xC8\x99"},
        {"empty", "", ""},
        {"utf8 mark only", "\xEF\xBB\xBF", ""},
        {"utf8", "\xEF\xBB\xBFS\xC8\x99\xE2\x82\xAC", "S\xBA\x80"},
        {"utf8 malformed", "\xEF\xBB\xBFS\x80", "S?"},
        {"utf16le mark only", "\xFF\xFE", ""},
        {"utf16le", std::string_view("\xFF\xFES\0\x19\x02\xAC\x20", 8), "S\xBA\x80"},
        {"utf16be", std::string_view("\xFE\xFF\0S\x02\x19\x20\xAC", 8), "S\xBA\x80"},
        {"utf16le surrogate pair", std::string_view("\xFF\xFE\x3D\xD8\x00\xDEZ\0", 8), "?Z"},
        {"utf16be surrogate pair", std::string_view("\xFE\xFF\xD8\x3D\xDE\x00\0Z", 8), "?Z"},
        {"utf16le lone high surrogate", std::string_view("\xFF\xFE\x3D\xD8Z\0", 6), "?Z"},
        {"utf16le lone low surrogate", std::string_view("\xFF\xFE\x00\xDEZ\0", 6), "?Z"},
        {"utf16le high surrogate at end", "\xFF\xFE\x3D\xD8", "?"},
        {"utf16le odd trailing byte", std::string_view("\xFF\xFES\0Z", 5), "S?"},
        {"utf16be odd trailing byte", std::string_view("\xFE\xFF\0S\0", 5), "S?"},
        {"utf16le unrepresentable", std::string_view("\xFF\xFE\xE5\x65Z\0", 6), "?Z"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeJobFileBytes(c.bytes), c.ansi);
    }
}

TEST(TextReadJobFile, DecodesFileAndReportsMissingFile) {
    TempDir dir;
    WriteBytes(dir / "job.txt", std::string_view("\xFF\xFE"
                                                 "S\0\x19\x02",
                                                 6));
    std::string text;
    std::string error;
    ASSERT_TRUE(ReadJobFile(dir / "job.txt", text, error)) << error;
    EXPECT_EQ(text, "S\xBA");

    // Cleared so that the file name searched for below can come only from the second call.
    error.clear();
    EXPECT_FALSE(ReadJobFile(dir / "missing.txt", text, error));
    EXPECT_NE(error.find("missing.txt"), std::string::npos) << error;
}

// A break ends a line rather than separating two, so "a\n" is one line, "a\n\n" is two and a lone
// "\n" is one empty line. A CR counts as part of a break only directly before LF; elsewhere it
// stays in the text.
TEST(TextSplitLines, SplitsOnCrLfAndLf) {
    struct Case {
        const char* name;
        std::string_view text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"one line", "a", {"a"}},
        {"final LF", "a\n", {"a"}},
        {"final CR LF", "a\r\n", {"a"}},
        {"CR LF", "a\r\nb", {"a", "b"}},
        {"LF with final", "a\nb\n", {"a", "b"}},
        {"mixed", "a\r\nb\nc", {"a", "b", "c"}},
        {"empty middle", "a\n\nb", {"a", "", "b"}},
        {"empty middle CR LF", "a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"trailing empty line kept", "a\n\n", {"a", ""}},
        {"only break", "\n", {""}},
        {"only CR LF pair", "\r\n\r\n", {"", ""}},
        {"leading empty", "\nx", {"", "x"}},
        {"lone CR is text", "a\rb", {"a\rb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SplitLines(c.text), c.lines);
    }
}

// The last line gets its CR LF too. Without that, a list holding one empty line would join to the
// same text as an empty list, and splitting could not tell them apart.
TEST(TextJoinCrLf, EveryLineEndsWithCrLfAndSplitsBack) {
    struct Case {
        std::vector<std::string> lines;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{""}, "\r\n"},
        {{"a"}, "a\r\n"},
        {{"a", "", "b"}, "a\r\n\r\nb\r\n"},
        {{"", ""}, "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.lines));
        EXPECT_EQ(JoinCrLf(c.lines), c.text);
        EXPECT_EQ(SplitLines(JoinCrLf(c.lines)), c.lines);
    }
}

TEST(TextWriteFileAtomic, ReplacesContentWithoutLeftovers) {
    TempDir dir;
    const auto path = dir / "out.txt";
    // The old content is longer on purpose: overwriting in place without truncating would leave
    // its tail behind and fail the comparison.
    WriteBytes(path, "old content that is longer than the new one");
    std::string error;
    // The length of 5 carries the zero byte and FF through, showing that the content is written as
    // raw bytes and not cut at the zero.
    ASSERT_TRUE(WriteFileAtomic(path, std::string_view("new\0\xFF", 5), error)) << error;
    EXPECT_EQ(ReadBytes(path), std::string_view("new\0\xFF", 5));
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"out.txt"});

    ASSERT_TRUE(WriteFileAtomic(path, "", error)) << error;
    EXPECT_EQ(ReadBytes(path), "");
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"out.txt"});
}

TEST(TextWriteFileAtomic, CreatesNewFile) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(WriteFileAtomic(dir / "new.txt", "x\r\n", error)) << error;
    EXPECT_EQ(ReadBytes(dir / "new.txt"), "x\r\n");
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"new.txt"});
}

TEST(TextWriteFileAtomic, MissingFolderFailsAndCreatesNothing) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(WriteFileAtomic(dir / "missing" / "out.txt", "x", error));
    EXPECT_FALSE(error.empty());
    // Neither the missing parent folder nor a temporary file beside it may have been created.
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

// A job name may be as long as the file system allows; its answer file must still be written.
TEST(TextWriteFileAtomic, LongestFileNamesWork) {
    // 255 bytes is the usual Linux limit for one file name. A temporary name made by adding a
    // suffix to the target's name would exceed it, so the temporary name must not grow with the
    // target's.
    for (size_t length : {200u, 250u, 255u}) {
        SCOPED_TRACE(length);
        TempDir dir;
        const std::string name(length, 'j');
        std::string error;
        ASSERT_TRUE(WriteFileAtomic(dir / name, "[Answer]\r\n", error)) << error;
        EXPECT_EQ(ReadBytes(dir / name), "[Answer]\r\n");
        // The second write takes the path where the long name already exists and has to be
        // replaced.
        ASSERT_TRUE(WriteFileAtomic(dir / name, "again", error)) << error;
        EXPECT_EQ(ReadBytes(dir / name), "again");
        EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{name});
    }
}

TEST(TextWriteFileAtomic, NewFileGetsTheModeAsked) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(WriteFileAtomic(dir / "private", "x", AtomicWriteOptions{.newFileMode = 0600}, error))
        << error;
    EXPECT_EQ(InfoOf(dir / "private").mode, 0600u);
    ASSERT_TRUE(WriteFileAtomic(dir / "public", "x", error)) << error;
    EXPECT_EQ(InfoOf(dir / "public").mode & 0600u, 0600u);
    // Without options the exact mode is left open, since the process umask may narrow it. Required
    // are read and write for the owner; forbidden is what 0133 covers: execute for anyone, and
    // write for group and others. So 0644 and 0600 both pass.
    EXPECT_EQ(InfoOf(dir / "public").mode & 0133u, 0u);
}

// The requested 0600 differs from three of the four modes, which shows that newFileMode applies to
// new files only. Mode 0444 must work as well: replacing a file needs write permission on its
// folder, not on the file itself.
TEST(TextWriteFileAtomic, ExistingFileKeepsItsMode) {
    for (unsigned mode : {0600u, 0640u, 0664u, 0444u}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        WriteBytes(dir / "f", "old");
        // The mode is set with chmod because, unlike a mode given at creation, it is not reduced
        // by the umask.
        ASSERT_EQ(::chmod((dir / "f").c_str(), mode), 0);
        std::string error;
        ASSERT_TRUE(WriteFileAtomic(dir / "f", "new", AtomicWriteOptions{.newFileMode = 0600}, error))
            << error;
        EXPECT_EQ(InfoOf(dir / "f").mode, mode);
        EXPECT_EQ(ReadBytes(dir / "f"), "new");
    }
}

TEST(TextWriteFileAtomic, SymlinkIsReplacedOrRefusedButNeverFollowed) {
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        TempDir dir;
        WriteBytes(dir / "victim", "victim");
        std::filesystem::create_symlink(dir / "victim", dir / "out");
        std::string error;
        const bool ok =
            WriteFileAtomic(dir / "out", "new", AtomicWriteOptions{.refuseSymlink = refuse}, error);
        EXPECT_EQ(ok, !refuse) << error;
        EXPECT_EQ(ReadBytes(dir / "victim"), "victim");
        // A refusal leaves the link in place; otherwise the link itself gives way to a regular
        // file. In both runs the target keeps its content.
        EXPECT_EQ(InfoOf(dir / "out").isLink, refuse);
        if (refuse) {
            EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
        } else {
            EXPECT_EQ(ReadBytes(dir / "out"), "new");
        }
        // Both outcomes leave two entries, "victim" and "out", so a third could only be a
        // leftover.
        EXPECT_EQ(FilesIn(dir.Path()).size(), 2u) << "no temporary file left";
    }
}

// The whole text must be one number: an optional single sign, then decimal digits, with no blanks.
// Leading zeros do not mean octal, so "007" is 7. One step beyond either end of the 32-bit range
// is a failure, not a clamped value.
TEST(TextParseInt, AcceptsDecimalWithSignOnly) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int, so
    // negating that literal would not be an int expression.
    static constexpr Case kCases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"-17", true, -17},
        {"+5", true, 5},
        {"007", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"1.0", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1a", false, 0},
        {"0x1", false, 0},
        {"+-1", false, 0},
        {"-+1", false, 0},
        {"--1", false, 0},
        {"++1", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        int value = 12345;  // must stay untouched on failure
        EXPECT_EQ(ParseInt(c.text, value), c.ok);
        // 12345 is no case's value, so a stray write of 0 or of a partly parsed number is noticed.
        EXPECT_EQ(value, c.ok ? c.value : 12345);
    }
}

TEST(TextTrimAndCase, BlanksAndAsciiCase) {
    // CR and LF count as blanks too, while the blank between the letters is kept.
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(TrimRight("  a  \t"), "  a");
    EXPECT_EQ(ToUpperAscii("ab\xE3z1"), "AB\xE3Z1");  // code-page letters are left alone
    EXPECT_EQ(ToLowerAscii("AB\xC3Z1"), "ab\xC3z1");
    EXPECT_TRUE(EqualsIgnoreCase("Bon.TXT", "bon.txt"));
    EXPECT_FALSE(EqualsIgnoreCase("bon", "bons"));
    EXPECT_TRUE(StartsWithIgnoreCase("ZReport", "zrep"));
    // The text is shorter than the prefix, so the answer must be false without comparing beyond
    // its end.
    EXPECT_FALSE(StartsWithIgnoreCase("Z", "zrep"));
}

}  // namespace
}  // namespace tambo::base
