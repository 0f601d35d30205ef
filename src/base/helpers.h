#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tambo::base {

// Romanian fiscal code (CIF): the digits of the text, valid when 5 to 10 of them end in the
// right check digit.
bool IsValidCif(std::string_view text, std::string& digits);
// The shop's fiscal code from the receipt header: the digits of the first line (upper-cased)
// that passes the CIF check; empty when none does.
std::string CifFromHeader(const std::vector<std::string>& lines);

// One line of report text read from the register: 1Ah, then TAB "E" (end marker) or a line
// number, TAB, font character, one more character and the text.
bool ConvertReportLineInText(std::string_view line, std::string& text, bool& end, std::string& error);

// Writes the text as lines with CR LF ends, replacing the file.
bool WriteTextFile(std::string_view text, const std::filesystem::path& path, std::string& error);

bool IsFolderEmpty(const std::filesystem::path& folder);

// Packs every file of the folder into the ZIP, then deletes the folder. The folder stays when
// the archive could not be made.
bool ZipFolder(const std::filesystem::path& folder, const std::filesystem::path& zipPath, std::string& error);

// Moves every "*.<extension>" file of the base folder into a new ZIP; the files are removed
// only once the archive is complete.
bool ZipMoveFiles(const std::filesystem::path& baseFolder, const std::filesystem::path& zipPath,
                  std::string_view extension, std::string& error);

bool FindLongestP7bName(const std::filesystem::path& folder, std::string& fileName);

bool IsValidEmail(std::string_view text);

// "1".."4" -> "A".."D", "5" -> "", anything above 5 counts as 1.
std::string VatGroupLetter(std::string_view number);

void SplitAtChar(std::string_view text, char separator, std::string& left, std::string& right);

inline std::string BoolToText(bool value) {
    return value ? "1" : "0";
}

// "*.bon"-style mask, case-insensitive as on the file systems the masks were written for.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace tambo::base
