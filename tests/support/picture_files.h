/*
 * Makes test pictures in two forms: encoded PNG, JPEG or TGA bytes, and decoded Picture objects.
 * The three writers hand raw pixels to stb_image_write, which passes its output to AppendBytes,
 * and that gathers it in a string. Solid and SetPixel work directly on a Picture's RGBA bytes.
 */
#pragma once

#include <stb_image_write.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/picture.h"

namespace tambo::config::testing {

// Pictures made in memory by a second, independent encoder.
inline void AppendBytes(void* context, void* data, int size) {
    // The encoder may call this several times for one picture, so the data is appended.
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

inline std::string WritePng(int width, int height, int channels, const std::vector<std::uint8_t>& pixels) {
    std::string out;
    // The last argument is the row stride: rows follow each other without padding.
    stbi_write_png_to_func(AppendBytes, &out, width, height, channels, pixels.data(), width * channels);
    return out;
}

inline std::string WriteJpeg(int width, int height, const std::vector<std::uint8_t>& rgb) {
    std::string out;
    stbi_write_jpg_to_func(AppendBytes, &out, width, height, 3, rgb.data(), 95);
    return out;
}

inline std::string WriteTga(int width, int height, const std::vector<std::uint8_t>& rgb) {
    std::string out;
    stbi_write_tga_to_func(AppendBytes, &out, width, height, 3, rgb.data());
    return out;
}

// A picture of one colour.
inline Picture Solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                     std::uint8_t alpha = 255) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    for (int i = 0; i < width * height; ++i) {
        picture.rgba.insert(picture.rgba.end(), {r, g, b, alpha});
    }
    return picture;
}

inline void SetPixel(Picture& picture, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                     std::uint8_t alpha = 255) {
    // Four bytes per pixel, row by row: in a picture 4 wide, x 1 and y 2 give offset (2 * 4 + 1) *
    // 4 = 36. The position must lie inside the picture.
    std::uint8_t* p =
        picture.rgba.data() + (static_cast<size_t>(y) * static_cast<size_t>(picture.width) + x) * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = alpha;
}

}  // namespace tambo::config::testing
