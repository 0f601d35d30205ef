/*
 * Repacks raw RGB or RGBA rows into a tightly packed RGBA Picture. All checks on the input come
 * before the picture is touched, so refused input leaves it as it was.
 */
#include "picture.h"

#include <new>

namespace tambo::config {

bool MakePicture(int width, int height, int channels, size_t stride, std::span<const std::uint8_t> pixels,
                 Picture& picture, std::string& error) {
    if (width <= 0 || height <= 0) {
        error = "picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is empty";
        return false;
    }
    if (channels != 3 && channels != 4) {
        error = "picture with " + std::to_string(channels) + " channels (only RGB and RGBA are read)";
        return false;
    }
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const size_t rowBytes = w * static_cast<size_t>(channels);
    // The last row needs no padding: 3 x 2 RGB pixels with a stride of 12 need 12 + 9 = 21 bytes,
    // not 24.
    if (stride < rowBytes || pixels.size() < stride * (h - 1) + rowBytes) {
        error = "picture buffer of " + std::to_string(pixels.size()) + " bytes is too short for " +
                std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return false;
    }
    try {
        // The FFh fill makes RGB input opaque, since the loop below writes only the channels that
        // exist: 10, 20, 30 becomes 10, 20, 30, 255.
        picture.rgba.assign(w * h * 4, 0xFF);
    } catch (const std::bad_alloc&) {
        error = "no memory for a picture of " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    picture.width = width;
    picture.height = height;
    for (size_t y = 0; y < h; ++y) {
        const std::uint8_t* row = pixels.data() + y * stride;
        std::uint8_t* out = picture.rgba.data() + y * w * 4;
        for (size_t x = 0; x < w; ++x) {
            for (size_t c = 0; c < static_cast<size_t>(channels); ++c) {
                out[x * 4 + c] = row[x * static_cast<size_t>(channels) + c];
            }
        }
    }
    return true;
}

}  // namespace tambo::config
