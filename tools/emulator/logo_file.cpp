/*
 * Turns Base64 text back into bytes and tests a byte string for the one BMP shape the register
 * takes as its logo. The two checks are independent and keep no state; each answers yes or no
 * without a reason. Header numbers are put together byte by byte, so the host's byte order does
 * not matter.
 */
#include "emulator/logo_file.h"

#include <cstdint>

namespace tambo::emulator {
namespace {

int Base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    // -1 marks a character outside the alphabet, '=' included, so padding in the middle of the
    // text fails the decoding.
    return c == '/' ? 63 : -1;
}

std::uint32_t LittleEndian(std::string_view bytes, size_t at, size_t width) {
    std::uint32_t value = 0;
    for (size_t i = width; i > 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i - 1]);
    }
    return value;
}

}  // namespace

// On failure `bytes` may still hold the groups decoded before the bad character.
bool DecodeBase64(std::string_view text, std::string& bytes) {
    bytes.clear();
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    const size_t digits = text.size() - padding;
    std::uint32_t group = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int digit = Base64Digit(text[i]);
        if (digit < 0) {
            return false;
        }
        group = group << 6 | static_cast<std::uint32_t>(digit);
        if (i % 4 == 3) {
            bytes += static_cast<char>(group >> 16 & 0xFF);
            bytes += static_cast<char>(group >> 8 & 0xFF);
            bytes += static_cast<char>(group & 0xFF);
            group = 0;
        }
    }
    // The last group: two digits give one byte, three give two; the unused bits must be zero.
    if (padding == 2) {
        // "TQ==" leaves 19 << 6 | 16 = 1232 here: the low four bits are zero and 1232 >> 4 is 77,
        // the letter M.
        if ((group & 0x0F) != 0) {
            return false;
        }
        bytes += static_cast<char>(group >> 4 & 0xFF);
    } else if (padding == 1) {
        if ((group & 0x03) != 0) {
            return false;
        }
        bytes += static_cast<char>(group >> 10 & 0xFF);
        bytes += static_cast<char>(group >> 2 & 0xFF);
    }
    return true;
}

bool IsLogoBitmap(std::string_view file) {
    // The size is tested first: 62 + 48 * 96 = 4670 bytes keep the header reads below in range.
    if (file.size() != kLogoFileSize || file.substr(0, 2) != "BM") {
        return false;
    }
    // Read as signed, because a BMP with top-down rows stores its height negated.
    const auto height = static_cast<std::int32_t>(LittleEndian(file, 22, 4));
    return LittleEndian(file, 2, 4) == kLogoFileSize && LittleEndian(file, 10, 4) == kLogoHeaderSize &&
           LittleEndian(file, 14, 4) == 40 && LittleEndian(file, 18, 4) == kLogoWidth &&
           (height == kLogoHeight || height == -kLogoHeight) && LittleEndian(file, 26, 2) == 1 &&
           LittleEndian(file, 28, 2) == 1 && LittleEndian(file, 30, 4) == 0;
}

}  // namespace tambo::emulator
