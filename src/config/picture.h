#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tambo::config {

// A decoded picture: 8-bit RGBA, rows top-down without padding.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4

    const std::uint8_t* Pixel(int x, int y) const {
        return rgba.data() +
               (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    }
};

// Copies rows of RGB (3 channels) or RGBA (4 channels) pixels, each row `stride` bytes long (a
// QImage pads its RGB rows to 4 bytes), into a picture. Refuses an empty picture, other channel
// counts and a buffer too short for the rows.
bool MakePicture(int width, int height, int channels, size_t stride, std::span<const std::uint8_t> pixels,
                 Picture& picture, std::string& error);

}  // namespace tambo::config
