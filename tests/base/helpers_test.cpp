/*
 * Checks text, file and archive helpers one at a time, often with tables whose rows are named in
 * the failure message. The file tests work in temporary folders and compare bytes or folder
 * listings afterwards, so leftovers and lost files show up as well as wrong results. Output
 * arguments are often preset to a wrong value such as "stale", which exposes a helper that leaves
 * them unset. When an archive cannot be written, the source files have to stay where they are.
 */
#include "base/helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.h"
#include "zip_reader.h"

namespace tambo::base {
namespace {

namespace fs = std::filesystem;
using tambo::testing::ReadBytes;
using tambo::testing::ReadZip;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

// Sorted because the order of a directory iterator is unspecified. Subfolders are listed too, but
// not what they contain.
std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Blanks, punctuation and the RO prefix are dropped first, and the remaining digits are handed
// back even when the code is refused: 18547291 comes back whole, "RO" as an empty text. Leading
// zeros count towards the length, so 0019 is too short while 00019 passes.
TEST(HelpersIsValidCif, KnownCodes) {
    struct Case {
        const char* text;
        bool valid;
        const char* digits;
    };
    // The last digit must equal ten times the weighted sum of the others, modulo 11, with the
    // weights 7 5 3 2 1 7 5 3 2 aligned to the right. For 12340 the sum is 1*7 + 2*5 + 3*3 + 4*2 =
    // 34, and 340 mod 11 is 10, which counts as 0. For 00019 it is 1*2, and 20 mod 11 is 9.
    static constexpr Case kCases[] = {
        {"RO 18547290", true, "18547290"},
        {"18547290", true, "18547290"},
        {"ro18547290", true, "18547290"},
        {"1-8.5 4/7 2\t9 0", true, "18547290"},
        {"18547291", false, "18547291"},
        {"18547299", false, "18547299"},
        {"14399840", true, "14399840"},
        {"12340", true, "12340"},  // remainder 10 counts as 0
        {"12341", false, "12341"},
        {"00019", true, "00019"},  // shortest: 5 digits
        {"000019", true, "000019"},
        {"100000", true, "100000"},          // the leftmost digit of a 6-digit code weighs 1
        {"1234567897", true, "1234567897"},  // longest: 10 digits
        {"1234567898", false, "1234567898"},
        {"", false, ""},
        {"RO", false, ""},
        {"0019", false, "0019"},
        {"12345678970", false, "12345678970"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        std::string digits = "stale";
        EXPECT_EQ(IsValidCif(c.text, digits), c.valid);
        EXPECT_EQ(digits, c.digits);
    }
}

// For every length from 5 to 10 exactly one final digit fits a body; with 4 or 11 digits none.
TEST(HelpersIsValidCif, ExactlyOneCheckDigitPerBodyAndLengthLimits) {
    // One body for each length from 1 to 10, so with the final digit added the codes run from 2 to
    // 11 digits and cross both limits.
    const std::string bodies[] = {"1",      "12",      "123",      "1234",      "98765",
                                  "123456", "5555555", "18547290", "987654321", "1234567897"};
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        int validCount = 0;
        for (char d = '0'; d <= '9'; ++d) {
            std::string digits;
            if (IsValidCif(body + d, digits)) {
                ++validCount;
            }
        }
        const size_t length = body.size() + 1;
        // For the body 1234 only 12340 fits among the ten candidates, so the count is 1. For 123
        // the code has 4 digits and the count has to be 0.
        EXPECT_EQ(validCount, length >= 5 && length <= 10 ? 1 : 0);
    }
    // Eleven zeros have a weighted sum of 0 and a final digit of 0, so the check digit is right
    // and only the length can refuse them. The same goes for the four zeros below.
    for (const std::string& tooLong : {std::string("12345678970"), std::string("00000000000")}) {
        std::string digits;
        EXPECT_FALSE(IsValidCif(tooLong, digits)) << tooLong;
    }
    std::string digits;
    EXPECT_FALSE(IsValidCif("0000", digits));
}

// A line is SUB, a number, a tab, one font character, one separator character and the text. In the
// first row that gives number 12, font 1, a skipped blank and "Hello" with its trailing blanks
// cut. The separator is dropped whatever it is, as the x in "2xTotal" shows. A tab right after SUB
// means there is no number, which is accepted only when a capital E follows and marks the end.
TEST(HelpersConvertReportLineInText, LinesAndErrors) {
    struct Case {
        const char* name;
        std::string_view line;
        bool ok;
        const char* text;
        bool end;
        const char* error;  // exact, or a prefix when it ends with ':'
    };
    // "\032" is SUB (1Ah); octal, so that the digits after it are not read as part of it.
    static constexpr Case kCases[] = {
        {"text", "\03212\t1 Hello   ", true, "Hello", false, ""},
        {"text without blanks", "\0323\t2xTotal", true, "Total", false, ""},
        {"leading blanks kept", "\0323\t1   Total", true, "  Total", false, ""},
        {"inner tab kept", "\0323\t1 a\tb", true, "a\tb", false, ""},
        {"empty text", "\0323\t1 ", true, "", false, ""},
        {"only blanks", "\0323\t1     ", true, "", false, ""},
        {"end marker", "\032\tE", true, "", true, ""},
        {"end marker with more", "\032\tEND", true, "", true, ""},
        {"empty", "", false, "", false, "ConvertReportLineInText: InputIsEmpty"},
        {"no sub", "12\t1 Hello", false, "", false, "ConvertReportLineInText: Sub Not Found"},
        {"sub not first", " \03212\t1 Hello", false, "", false, "ConvertReportLineInText: Sub Not Found"},
        {"tab then nothing", "\032\t", false, "", false,
         "ConvertReportLineInText: Line without number but Font found"},
        {"tab then not E", "\032\tX", false, "", false,
         "ConvertReportLineInText: Line without number but not E(nd) Font"},
        {"lower e is not end", "\032\te", false, "", false,
         "ConvertReportLineInText: Line without number but not E(nd) Font"},
        {"only sub", "\032", false, "", false,
         "ConvertReportLineInText: Line with number but no TAB found before Font"},
        {"number without tab", "\03212 1 Hello", false, "", false,
         "ConvertReportLineInText: Line with number but no TAB found before Font"},
        {"number not integer", "\032ab\t1 Hello", false, "", false,
         "ConvertReportLineInText: Convert Line Number Error:"},
        {"number with point", "\0321.5\t1 Hello", false, "", false,
         "ConvertReportLineInText: Convert Line Number Error:"},
        {"number with blank", "\032 12\t1 Hello", false, "", false,
         "ConvertReportLineInText: Convert Line Number Error:"},
        {"number too big", "\03299999999999\t1 Hello", false, "", false,
         "ConvertReportLineInText: Convert Line Number Error:"},
        {"nothing after number", "\03212\t", false, "", false,
         "ConvertReportLineInText: Line without number but Font found"},
        {"only font", "\03212\t1", false, "", false,
         "ConvertReportLineInText: Line without number but no data after FONT"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string text = "stale";
        // Preset to the opposite of the expected value, so a successful call has to set it both
        // ways.
        bool end = !c.end;
        std::string error;
        EXPECT_EQ(ConvertReportLineInText(c.line, text, end, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(text, c.text);
            EXPECT_EQ(end, c.end);
            continue;
        }
        const std::string_view expected = c.error;
        // A trailing colon marks an error whose ending is not fixed by the table. The test then
        // wants the fixed start and at least one more character after it.
        if (expected.ends_with(':')) {
            EXPECT_TRUE(error.starts_with(expected)) << error;
            EXPECT_GT(error.size(), expected.size()) << "message missing: " << error;
        } else {
            EXPECT_EQ(error, expected);
        }
    }
}

// LF and CR LF both come out as CR LF, and a last line without a break gets one. A text that
// already ends in a break gets no second one, and an empty text gives an empty file.
TEST(HelpersWriteTextFile, WritesCrLfLinesReplacingFile) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view bytes;
    };
    static constexpr Case kCases[] = {
        {"LF", "a\nb", "a\r\nb\r\n"},
        {"CR LF with final break", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"empty line kept", "a\n\nb", "a\r\n\r\nb\r\n"},
        {"single", "Z report", "Z report\r\n"},
        {"empty", "", ""},
    };
    TempDir dir;
    const fs::path path = dir / "report.txt";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Longer than any new content, so a write that does not cut off the old file would leave a
        // visible tail.
        WriteBytes(path, "previous content, longer than any of the new ones\r\n");
        std::string error;
        ASSERT_TRUE(WriteTextFile(c.text, path, error)) << error;
        EXPECT_EQ(ReadBytes(path), c.bytes);
        // The listing shows that no temporary file is left beside the report.
        EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"report.txt"});
    }
}

TEST(HelpersWriteTextFile, MissingFolderReportsPath) {
    TempDir dir;
    const fs::path path = dir / "missing" / "report.txt";
    std::string error;
    EXPECT_FALSE(WriteTextFile("x", path, error));
    // The path and the fixed wording come first, and the reason for the failure must follow them.
    const std::string prefix = "Error Writing to " + path.string() + " : ";
    EXPECT_TRUE(error.starts_with(prefix)) << error;
    EXPECT_GT(error.size(), prefix.size()) << "message missing: " << error;
}

TEST(HelpersIsFolderEmpty, FilesAndFoldersCount) {
    TempDir dir;
    EXPECT_TRUE(IsFolderEmpty(dir.Path()));
    fs::create_directory(dir / "sub");
    EXPECT_FALSE(IsFolderEmpty(dir.Path()));
    EXPECT_TRUE(IsFolderEmpty(dir / "sub"));
    // Linux treats a name with a leading dot as hidden, yet it has to count as content.
    WriteBytes(dir / "sub" / ".hidden", "x");
    EXPECT_FALSE(IsFolderEmpty(dir / "sub"));
}

// Entry names are relative to the packed folder, so the archive holds "a.txt" and "sub/c.txt"
// without "day/" in front. The source folder disappears only in the successful case; the next test
// covers the other one.
TEST(HelpersZipFolder, PacksAllFilesThenDeletesFolder) {
    TempDir dir;
    const fs::path folder = dir / "day";
    fs::create_directories(folder / "sub");
    // The length is given because the first byte is NUL, at which a plain C string would end. The
    // CR LF shows that bytes are packed without line-end conversion.
    const std::string binary("\0\x01\xFF\r\n", 5);
    WriteBytes(folder / "a.txt", "alpha");
    WriteBytes(folder / "b.bin", binary);
    WriteBytes(folder / "sub" / "c.txt", "gamma");
    WriteBytes(folder / "empty.txt", "");
    // An existing file under the archive's name has to be replaced, not extended or taken as a
    // reason to fail.
    WriteBytes(dir / "day.zip", "stale bytes that are no archive");

    std::string error;
    ASSERT_TRUE(ZipFolder(folder, dir / "day.zip", error)) << error;
    EXPECT_FALSE(fs::exists(folder));
    const std::map<std::string, std::string> expected = {
        {"a.txt", "alpha"}, {"b.bin", binary}, {"sub/c.txt", "gamma"}, {"empty.txt", ""}};
    EXPECT_EQ(ReadZip(dir / "day.zip"), expected);
}

// The missing target folder is reported and not created. Since packing is followed by deletion, a
// failure here must leave the source untouched.
TEST(HelpersZipFolder, MissingZipFolderKeepsSource) {
    TempDir dir;
    const fs::path folder = dir / "day";
    fs::create_directory(folder);
    WriteBytes(folder / "a.txt", "alpha");
    const fs::path zipFolder = dir / "nowhere";

    std::string error;
    EXPECT_FALSE(ZipFolder(folder, zipFolder / "day.zip", error));
    EXPECT_EQ(error, "ZIP: " + zipFolder.string() + " does not exist");
    EXPECT_EQ(ReadBytes(folder / "a.txt"), "alpha");
    EXPECT_FALSE(fs::exists(zipFolder));
}

// The extension is matched without regard to case and must be the last one, so B.BON is packed and
// d.bon.bak is not. A file named just "bon" has no extension, and a folder named folder.bon is
// neither packed nor removed.
TEST(HelpersZipMoveFiles, MovesOnlyMatchingFiles) {
    TempDir dir;
    const fs::path base = dir / "bons";
    fs::create_directories(base / "folder.bon");
    WriteBytes(base / "a.bon", "first");
    WriteBytes(base / "B.BON", "second");
    WriteBytes(base / "c.txt", "keep");
    WriteBytes(base / "d.bon.bak", "keep too");
    WriteBytes(base / "bon", "no extension");

    std::string error;
    // The archive is written into the very folder being emptied, so it has to survive the removal
    // of the packed files.
    ASSERT_TRUE(ZipMoveFiles(base, base / "bons.zip", "bon", error)) << error;
    const std::map<std::string, std::string> expected = {{"a.bon", "first"}, {"B.BON", "second"}};
    EXPECT_EQ(ReadZip(base / "bons.zip"), expected);
    EXPECT_EQ(FilesIn(base),
              (std::vector<std::string>{"bon", "bons.zip", "c.txt", "d.bon.bak", "folder.bon"}));
}

TEST(HelpersZipMoveFiles, MissingZipFolderKeepsFiles) {
    TempDir dir;
    WriteBytes(dir / "a.bon", "first");
    const fs::path zipFolder = dir / "nowhere";
    std::string error;
    EXPECT_FALSE(ZipMoveFiles(dir.Path(), zipFolder / "bons.zip", "bon", error));
    EXPECT_EQ(error, "ZIP: " + zipFolder.string() + " does not exist");
    EXPECT_EQ(ReadBytes(dir / "a.bon"), "first");
}

// Only regular files whose extension is p7b, in either case, are candidates. The folder has the
// longest name of all and still must not win.
TEST(HelpersFindLongestP7bName, PicksLongestMatchingFile) {
    TempDir dir;
    std::string name = "untouched";
    EXPECT_FALSE(FindLongestP7bName(dir.Path(), name));

    WriteBytes(dir / "certificate.p7b.txt", "x");
    WriteBytes(dir / "p7b", "x");
    fs::create_directory(dir / "a-very-long-folder-name.p7b");
    EXPECT_FALSE(FindLongestP7bName(dir.Path(), name));

    // With 10 characters, abcdef.p7b beats the two shorter names. It is neither the first nor the
    // last file written, so picking by creation order would fail.
    WriteBytes(dir / "a.p7b", "x");
    WriteBytes(dir / "abcdef.p7b", "x");
    WriteBytes(dir / "ab.P7B", "x");
    ASSERT_TRUE(FindLongestP7bName(dir.Path(), name));
    EXPECT_EQ(name, "abcdef.p7b");

    // A missing folder is an ordinary "nothing found", not an exception.
    EXPECT_FALSE(FindLongestP7bName(dir / "missing", name));
}

TEST(HelpersIsValidEmail, Table) {
    struct Case {
        const char* text;
        bool valid;
    };
    static constexpr Case kCases[] = {
        {"a@b.ro", true}, {" a@b.ro ", true}, {"first.last@mail.example.com", true},
        {"a@b.c", true},  {"", false},        {"   ", false},
        {"ab.ro", false}, {"@b.ro", false},   {" @b.ro", false},
        {"a@b", false},   {"a@b.", false},    {"a@b.ro.", false},
        {"a.b@c", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(IsValidEmail(c.text), c.valid);
    }
}

// Numbers 1 to 4 map to A to D, and 5 has no letter. From 6 upwards the result falls back to A,
// while zero, negative numbers and text that is no number give an empty result.
TEST(HelpersVatGroupLetter, Table) {
    struct Case {
        const char* number;
        const char* letter;
    };
    static constexpr Case kCases[] = {
        {"1", "A"}, {"2", "B"},  {"3", "C"}, {"4", "D"}, {"5", ""}, {"6", "A"},
        {"7", "A"}, {"99", "A"}, {"0", ""},  {"-1", ""}, {"", ""},  {"x", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(VatGroupLetter(c.number), c.letter);
    }
}

// The first separator decides, so "a=b=c" splits into "a" and "b=c". Both halves are trimmed, but
// without a separator the text goes to the left side with its blanks kept and the right side is
// emptied.
TEST(HelpersSplitAtChar, Table) {
    struct Case {
        const char* text;
        char separator;
        const char* left;
        const char* right;
    };
    static constexpr Case kCases[] = {
        {"key=value", '=', "key", "value"},
        {"  key  =  value  ", '=', "key", "value"},
        {"a=b=c", '=', "a", "b=c"},
        {"=b", '=', "", "b"},
        {"a=", '=', "a", ""},
        {"a;b", ';', "a", "b"},
        {"a=b", ';', "a=b", ""},
        {" no separator ", '=', " no separator ", ""},
        {"", '=', "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        std::string left = "stale";
        std::string right = "stale";
        SplitAtChar(c.text, c.separator, left, right);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
}

TEST(HelpersBoolToText, OneAndZero) {
    EXPECT_EQ(BoolToText(true), "1");
    EXPECT_EQ(BoolToText(false), "0");
}

// The mask must cover the whole name, ignoring case; a star takes any run of characters, even
// none, and a question mark exactly one. A star may have to give up its first match: for "abcbd"
// and "a*b?", stopping at the first b leaves "bd" over, so the star has to take "bc" and let "b?"
// match "bd".
TEST(HelpersMatchesMask, Table) {
    struct Case {
        const char* name;
        const char* mask;
        bool matches;
    };
    static constexpr Case kCases[] = {
        {"X.BON", "*.bon", true},
        {"x.bon", "*.BON", true},
        {".bon", "*.bon", true},  // '*' may be empty
        {"a.bon.bon", "*.bon", true},
        {"x.bo", "*.bon", false},
        {"x.bonx", "*.bon", false},
        {"x.bon.bak", "*.bon", false},
        {"abc", "a?c", true},
        {"aXc", "A?C", true},
        {"ac", "a?c", false},
        {"abbc", "a?c", false},
        {"", "*", true},
        {"", "", true},
        {"a", "", false},
        {"", "?", false},
        {"anything.at.all", "*", true},
        {"aXbYc", "a*b*c", true},
        {"abcbd", "a*b?", true},
        {"abc", "a*b", false},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*ppx", false},
        {"zrep_001.txt", "zrep_???.txt", true},
        {"zrep_01.txt", "zrep_???.txt", false},
        {"*x", "*", true},  // '*' in a name is legal on Linux and is no wildcard there
        {"a*b", "a*", true},
        {"?", "?", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.mask);
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches);
    }
}

}  // namespace
}  // namespace tambo::base
