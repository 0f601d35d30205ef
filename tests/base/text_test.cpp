#include "base/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.h"

namespace tambo::base {
namespace {

using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

// Windows-1250 bytes with no character assigned.
bool IsUndefinedAnsiByte(unsigned char b) {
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

std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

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

TEST(TextUtf8ToAnsi, MalformedInputBecomesQuestionMark) {
    struct Case {
        const char* name;
        std::string_view utf8;
        std::string_view ansi;
    };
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
        EXPECT_EQ(CollapseQuestionMarks(ansi), c.ansi);
    }
}

TEST(TextAnsiToUtf8, KnownBytes) {
    struct Case {
        std::string_view ansi;
        std::string_view utf8;
    };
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

TEST(TextAnsiToUtf8, Utf8ToAnsiInvertsEveryDefinedByte) {
    for (int b = 0; b < 256; ++b) {
        if (IsUndefinedAnsiByte(static_cast<unsigned char>(b))) {
            continue;
        }
        const std::string ansi(1, static_cast<char>(b));
        const std::string utf8 = AnsiToUtf8(ansi);
        EXPECT_EQ(Utf8ToAnsi(utf8), ansi) << "byte " << b;
        if (b >= 0x80) {
            EXPECT_GE(utf8.size(), 2u) << "byte " << b << " must become a multi-byte character";
        }
    }
}

TEST(TextDecodeJobFileBytes, ByteOrderMarkSelectsEncoding) {
    struct Case {
        const char* name;
        std::string_view bytes;
        std::string_view ansi;
    };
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

    error.clear();
    EXPECT_FALSE(ReadJobFile(dir / "missing.txt", text, error));
    EXPECT_NE(error.find("missing.txt"), std::string::npos) << error;
}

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
    WriteBytes(path, "old content that is longer than the new one");
    std::string error;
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
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

TEST(TextParseInt, AcceptsDecimalWithSignOnly) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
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
        EXPECT_EQ(value, c.ok ? c.value : 12345);
    }
}

TEST(TextTrimAndCase, BlanksAndAsciiCase) {
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(TrimRight("  a  \t"), "  a");
    EXPECT_EQ(ToUpperAscii("ab\xE3z1"), "AB\xE3Z1");  // code-page letters are left alone
    EXPECT_EQ(ToLowerAscii("AB\xC3Z1"), "ab\xC3z1");
    EXPECT_TRUE(EqualsIgnoreCase("Bon.TXT", "bon.txt"));
    EXPECT_FALSE(EqualsIgnoreCase("bon", "bons"));
    EXPECT_TRUE(StartsWithIgnoreCase("ZReport", "zrep"));
    EXPECT_FALSE(StartsWithIgnoreCase("Z", "zrep"));
}

}  // namespace
}  // namespace tambo::base
