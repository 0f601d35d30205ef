#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"

namespace tambo::config {

// The printer's logo area in dots.
constexpr int kLogoWidth = 384;
constexpr int kLogoHeight = 96;

// A black-and-white raster, rows top-down.
struct MonoBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> black;  // width * height, 1 = black

    bool Black(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height &&
               black[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] != 0;
    }
};

// Where a picture of that size goes inside the logo area, proportions kept.
struct LogoRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    bool operator==(const LogoRect&) const = default;
};

// Integer divisions as the register software always did: a picture far taller than the area
// may come out 0 dots wide (and then leaves the logo white).
LogoRect FitLogoRect(int width, int height);

// Nearest of black and white in RGB distance, after laying the pixel over white by its alpha
// (transparent parts become white like the logo's background).
bool IsNearerBlack(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha);

MonoBitmap ReduceToMonochrome(const Picture& picture);

// The 384 x 96 logo: white, with the reduced picture stretched (nearest neighbour) into its
// fitted rectangle. error: "Eroare conversie:" + reason.
bool PrepareLogo(const Picture& picture, MonoBitmap& logo, std::string& error);

}  // namespace tambo::config
