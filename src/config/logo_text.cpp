/*
 * Turns a finished logo raster into the text command lines that carry it. BuildLogoCommands checks
 * the size, encodes the raster as a 1-bit BMP in memory, makes that Base64 text and cuts it into
 * numbered command lines. The headers and the rows must agree on row size and palette order, so
 * both use BmpRowBytes and a set bit means white.
 */
#include "logo_text.h"

#include <cstdint>

#include "base/text.h"

namespace tambo::config {
namespace {

constexpr std::string_view kFieldToken = "[\t]";
constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kPaletteSize = 2 * 4;

void PutLe(std::string& out, std::uint32_t value, int bytes) {
    // Writes the low byte first whatever the host's byte order: 62 in 4 bytes becomes 3E 00 00 00.
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

size_t BmpRowBytes(int width) {
    // BMP rows are padded to a multiple of 4 bytes: 384 dots take 48 bytes, 33 dots take 8.
    return (static_cast<size_t>(width) + 31) / 32 * 4;
}

void PutHeaders(std::string& out, const MonoBitmap& bitmap) {
    // Pixel data starts after both headers and the palette, at 14 + 40 + 8 = 62. A 384 x 96 logo
    // adds 48 * 96 = 4608 bytes, 4670 in total.
    const size_t offset = kFileHeaderSize + kInfoHeaderSize + kPaletteSize;
    const size_t imageSize = BmpRowBytes(bitmap.width) * static_cast<size_t>(bitmap.height);
    out += "BM";
    PutLe(out, static_cast<std::uint32_t>(offset + imageSize), 4);
    PutLe(out, 0, 4);  // reserved
    PutLe(out, static_cast<std::uint32_t>(offset), 4);
    PutLe(out, kInfoHeaderSize, 4);
    PutLe(out, static_cast<std::uint32_t>(bitmap.width), 4);
    PutLe(out, static_cast<std::uint32_t>(bitmap.height), 4);  // positive: bottom-up rows
    PutLe(out, 1, 2);                                          // planes
    PutLe(out, 1, 2);                                          // bits per pixel
    PutLe(out, 0, 4);                                          // BI_RGB, no compression
    PutLe(out, static_cast<std::uint32_t>(imageSize), 4);
    PutLe(out, 0, 4);           // horizontal resolution: not stated
    PutLe(out, 0, 4);           // vertical resolution
    PutLe(out, 0, 4);           // colours used: all 2
    PutLe(out, 0, 4);           // important colours: all
    PutLe(out, 0x00000000, 4);  // index 0: black (B, G, R, reserved)
    PutLe(out, 0x00FFFFFF, 4);  // index 1: white
}

}  // namespace

std::string EncodeMonoBmp(const MonoBitmap& bitmap) {
    std::string out;
    const size_t rowBytes = BmpRowBytes(bitmap.width);
    out.reserve(kFileHeaderSize + kInfoHeaderSize + kPaletteSize +
                rowBytes * static_cast<size_t>(bitmap.height));
    PutHeaders(out, bitmap);
    std::string row(rowBytes, '\0');
    // The positive height in the header promises the bottom row first, so y runs downwards; the
    // other order would turn the image upside down.
    for (int y = bitmap.height - 1; y >= 0; --y) {
        row.assign(rowBytes, '\0');
        for (int x = 0; x < bitmap.width; ++x) {
            // White dots set their bit because palette index 1 is white; black dots and the row
            // padding stay 0. The leftmost dot is the highest bit: x = 10 sets 0x20 in byte 1.
            if (!bitmap.Black(x, y)) {
                row[static_cast<size_t>(x) / 8] |= static_cast<char>(0x80 >> (x % 8));
            }
        }
        out += row;
    }
    return out;
}

std::vector<std::string> LogoCommandLines(std::string_view logoText) {
    std::vector<std::string> lines;
    lines.push_back("202,START" + std::string(kFieldToken));
    // The last piece may be shorter, and empty text gives no data line between START and STOPP.
    for (size_t at = 0; at < logoText.size(); at += kLogoChunkSize) {
        lines.push_back("202," + std::string(logoText.substr(at, kLogoChunkSize)) + std::string(kFieldToken));
    }
    lines.push_back("202,STOPP" + std::string(kFieldToken));
    lines.push_back("255,LogoPrint" + std::string(kFieldToken) + std::string(kFieldToken) + "1" +
                    std::string(kFieldToken));
    lines.push_back("202,UPDATE" + std::string(kFieldToken));
    return lines;
}

bool BuildLogoCommands(const MonoBitmap& logo, std::vector<std::string>& lines, std::string& error) {
    // The vector's size is checked too, since Black indexes it by width and height alone. On
    // failure lines keeps its old content.
    if (logo.width != kLogoWidth || logo.height != kLogoHeight ||
        logo.black.size() != static_cast<size_t>(kLogoWidth) * kLogoHeight) {
        error = "Error Encoding" + std::string(": logo of ") + std::to_string(logo.width) + " x " +
                std::to_string(logo.height) + " dots, the printer takes " + std::to_string(kLogoWidth) +
                " x " + std::to_string(kLogoHeight);
        return false;
    }
    // The 4670 BMP bytes become 6228 Base64 characters, padding included, before they are cut into
    // pieces.
    lines = LogoCommandLines(base::EncodeBase64(EncodeMonoBmp(logo)));
    return true;
}

}  // namespace tambo::config
