#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "logo.h"

namespace tambo::config {

// Characters of logo text per "202," command line.
constexpr size_t kLogoChunkSize = 72;

// The bitmap as a complete 1-bit Windows BMP file: 14-byte file header, 40-byte info header,
// palette of black (index 0) and white (index 1), rows bottom-up padded to 4 bytes, leftmost
// pixel in the high bit.
std::string EncodeMonoBmp(const MonoBitmap& bitmap);

// "202,START[\t]", the text in "202," + at most 72 characters + "[\t]" lines, "202,STOPP[\t]",
// "255,LogoPrint[\t][\t]1[\t]" and "202,UPDATE[\t]"; "[\t]" is left bracket, TAB, right bracket.
std::vector<std::string> LogoCommandLines(std::string_view logoText);

// The command lines that store the 384 x 96 logo on the printer and switch logo printing on.
// error: "Error Encoding" + reason.
bool BuildLogoCommands(const MonoBitmap& logo, std::vector<std::string>& lines, std::string& error);

}  // namespace tambo::config
