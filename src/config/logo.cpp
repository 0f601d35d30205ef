/*
 * Turns an RGBA picture of any size into the fixed black-and-white logo raster. PrepareLogo checks
 * the pixel buffer, reduces the picture to black and white at its own size, and only then scales
 * it into a centred rectangle. Scaling copies whole dots, so no grey values arise after the
 * reduction.
 */
#include "logo.h"

#include <cstdint>

namespace tambo::config {
namespace {

std::uint8_t OverWhite(std::uint8_t channel, std::uint8_t alpha) {
    // Adding 127 rounds the division to nearest. Alpha 0 gives 255 whatever the channel; black at
    // alpha 128 gives 32512 / 255 = 127.
    return static_cast<std::uint8_t>((channel * alpha + 255 * (255 - alpha) + 127) / 255);
}

// The source index whose centre is nearest the centre of destination cell `index`.
int NearestSource(int index, int destinationSize, int sourceSize) {
    // The result stays below sourceSize for any index below destinationSize. With 8 source and 4
    // destination cells, index 0 takes 1 and index 3 takes 7.
    return static_cast<int>((2 * static_cast<std::int64_t>(index) + 1) * sourceSize /
                            (2 * static_cast<std::int64_t>(destinationSize)));
}

}  // namespace

LogoRect FitLogoRect(int width, int height) {
    LogoRect rect;
    if (width <= 0 || height <= 0) {
        return rect;
    }
    const std::int64_t w = width;
    const std::int64_t h = height;
    // Cross-multiplied test for a picture wider than the area's 4:1, in 64 bits so large sizes do
    // not overflow. 800 x 100 fills the width and becomes 384 x 48 with top 24; 100 x 200 fills
    // the height and becomes 48 x 96 with left 168.
    if (kLogoWidth * h < kLogoHeight * w) {
        rect.width = kLogoWidth;
        rect.height = static_cast<int>(h * kLogoWidth / w);
    } else {
        rect.width = static_cast<int>(w * kLogoHeight / h);
        rect.height = kLogoHeight;
    }
    rect.left = (kLogoWidth - rect.width) / 2;
    rect.top = (kLogoHeight - rect.height) / 2;
    return rect;
}

bool IsNearerBlack(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha) {
    // |c|^2 < |255 - c|^2 summed over the channels reduces to r + g + b < 382.5: never a tie.
    const int sum = OverWhite(r, alpha) + OverWhite(g, alpha) + OverWhite(b, alpha);
    // Grey 127 sums to 381 and is black, grey 128 sums to 384 and is white.
    return sum <= 382;
}

MonoBitmap ReduceToMonochrome(const Picture& picture) {
    MonoBitmap mono;
    mono.width = picture.width;
    mono.height = picture.height;
    mono.black.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.Pixel(x, y);
            mono.black[static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)] =
                IsNearerBlack(p[0], p[1], p[2], p[3]) ? 1 : 0;
        }
    }
    return mono;
}

bool PrepareLogo(const Picture& picture, MonoBitmap& logo, std::string& error) {
    const size_t pixels = static_cast<size_t>(picture.width > 0 ? picture.width : 0) *
                          static_cast<size_t>(picture.height > 0 ? picture.height : 0);
    // The loops below index the pixels without further checks, so the buffer must match the
    // dimensions exactly; zero or negative sizes count as no pixels.
    if (pixels == 0 || picture.rgba.size() != pixels * 4) {
        error = "Eroare conversie: picture of " + std::to_string(picture.width) + " x " +
                std::to_string(picture.height) + " pixels has " + std::to_string(picture.rgba.size()) +
                " bytes of RGBA";
        return false;
    }
    const MonoBitmap reduced = ReduceToMonochrome(picture);
    const LogoRect rect = FitLogoRect(picture.width, picture.height);
    logo.width = kLogoWidth;
    logo.height = kLogoHeight;
    // Clears the whole area to white first, since the loops write only inside the fitted
    // rectangle. If that is 0 dots wide or high, they never reach NearestSource, which would
    // divide by zero.
    logo.black.assign(static_cast<size_t>(kLogoWidth) * kLogoHeight, 0);
    for (int y = 0; y < rect.height; ++y) {
        const int sourceY = NearestSource(y, rect.height, reduced.height);
        for (int x = 0; x < rect.width; ++x) {
            const int sourceX = NearestSource(x, rect.width, reduced.width);
            logo.black[static_cast<size_t>(rect.top + y) * kLogoWidth + static_cast<size_t>(rect.left + x)] =
                reduced.Black(sourceX, sourceY) ? 1 : 0;
        }
    }
    return true;
}

}  // namespace tambo::config
