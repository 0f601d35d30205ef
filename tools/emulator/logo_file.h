#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tambo::emulator {

// The logo area of the register: 384 x 96 dots, one bit a dot.
inline constexpr int kLogoWidth = 384;
inline constexpr int kLogoHeight = 96;
// File header, information header and a two-colour palette.
inline constexpr size_t kLogoHeaderSize = 62;
inline constexpr size_t kLogoFileSize = kLogoHeaderSize + kLogoWidth / 8 * kLogoHeight;

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks); false for anything else.
bool DecodeBase64(std::string_view text, std::string& bytes);

// A complete uncompressed 1-bit BMP file of exactly 384 x 96 (rows top-down or bottom-up).
bool IsLogoBitmap(std::string_view file);

}  // namespace tambo::emulator
