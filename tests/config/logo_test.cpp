// Fitting a picture into the 384 x 96 logo area, the black-and-white reduction and the logo.
#include "config/logo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/picture.h"
#include "picture_files.h"

namespace tambo::config {
namespace {

using testing::SetPixel;
using testing::Solid;

// The name becomes part of the generated test's name, so it must be unique and made of letters,
// digits or underscores.
struct FitCase {
    const char* name;
    int width;
    int height;
    LogoRect expected;
};

// The picture is scaled by the smaller of 384/width and 96/height, fractions are cut off, and half
// of the remaining space goes to the left or top. For 1000 x 100 the height is 100 * 384 / 1000 =
// 38 and the top (96 - 38) / 2 = 29. For 385 x 96 the height 95.75 becomes 95, and half of the one
// spare row becomes 0. A 1 x 1000 picture ends up with width 0.
const FitCase kFitCases[] = {
    {"ExactSizeFillsTheArea", 384, 96, {0, 0, 384, 96}},
    {"HalfWidthCentredWith96WhiteColumnsEachSide", 192, 96, {96, 0, 192, 96}},
    {"WidePictureCentredVertically", 1000, 100, {0, 29, 384, 38}},
    {"SameProportionsScaledDown", 768, 192, {0, 0, 384, 96}},
    {"SlightlyWiderTruncatesTheHeight", 385, 96, {0, 0, 384, 95}},
    {"OddMarginTruncatesTheLeftEdge", 383, 96, {0, 0, 383, 96}},
    {"TallPictureCentredHorizontally", 50, 200, {180, 0, 24, 96}},
    {"OnePixelBecomesASquare", 1, 1, {144, 0, 96, 96}},
    {"NarrowerThanOneDotAfterScaling", 1, 1000, {192, 0, 0, 96}},
};

class FitLogoRectTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitLogoRectTest, FitsAsTheAreaRuleSays) {
    const FitCase& c = GetParam();
    EXPECT_EQ(FitLogoRect(c.width, c.height), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FitLogoRectTest, ::testing::ValuesIn(kFitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A black picture of that size must leave exactly its fitted rectangle black.
TEST_P(FitLogoRectTest, SolidBlackPictureBlackensExactlyTheFittedRectangle) {
    const FitCase& c = GetParam();
    MonoBitmap logo;
    std::string error;
    ASSERT_TRUE(PrepareLogo(Solid(c.width, c.height, 0, 0, 0), logo, error)) << error;
    ASSERT_EQ(logo.width, kLogoWidth);
    ASSERT_EQ(logo.height, kLogoHeight);
    const LogoRect& r = c.expected;
    // Mismatches are counted and checked once, since an assertion per pixel could print up to
    // 36864 failures.
    int wrong = 0;
    for (int y = 0; y < kLogoHeight; ++y) {
        for (int x = 0; x < kLogoWidth; ++x) {
            // Right and bottom edges are exclusive. For the rectangle of width 0 no pixel is
            // inside, so that logo must be entirely white and PrepareLogo must still succeed.
            const bool inside = x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
            wrong += logo.Black(x, y) != inside ? 1 : 0;
        }
    }
    EXPECT_EQ(wrong, 0);
}

struct ColourCase {
    const char* name;
    std::uint8_t r, g, b, alpha;
    bool black;
};

// The nearer colour follows from the sum of the channels against half of 765, which is 382.5:
// 127+127+128 = 382 is black and 128+127+128 = 383 is white. So pure red, at 255, is black and
// yellow, at 510, is white. Black with an alpha of 127 or less counts as white; 128 is enough to
// keep it.
const ColourCase kColourCases[] = {
    {"Black", 0, 0, 0, 255, true},
    {"White", 255, 255, 255, 255, false},
    {"GreyJustUnderHalf", 127, 127, 128, 255, true},
    {"GreyJustOverHalf", 128, 127, 128, 255, false},
    {"Red", 255, 0, 0, 255, true},
    {"Blue", 0, 0, 255, 255, true},
    {"Yellow", 255, 255, 0, 255, false},
    {"Cyan", 0, 255, 255, 255, false},
    {"TransparentBlackIsWhite", 0, 0, 0, 0, false},
    {"MostlyOpaqueBlackStaysBlack", 0, 0, 0, 128, true},
    {"MostlyTransparentBlackIsWhite", 0, 0, 0, 127, false},
};

class ReductionTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ReductionTest, TakesTheNearerOfBlackAndWhite) {
    const ColourCase& c = GetParam();
    EXPECT_EQ(IsNearerBlack(c.r, c.g, c.b, c.alpha), c.black);
    // Two pixels are used so that a reduction that handles only the first column is caught.
    const MonoBitmap mono = ReduceToMonochrome(Solid(2, 1, c.r, c.g, c.b, c.alpha));
    EXPECT_EQ(mono.Black(0, 0), c.black);
    EXPECT_EQ(mono.Black(1, 0), c.black);
}

INSTANTIATE_TEST_SUITE_P(Colours, ReductionTest, ::testing::ValuesIn(kColourCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrepareLogoTest, KeepsEveryPixelInPlaceAtFullSize) {
    Picture picture = Solid(kLogoWidth, kLogoHeight, 255, 255, 255);
    SetPixel(picture, 10, 5, 0, 0, 0);
    // This is the last pixel of the area, which an off-by-one in either direction would lose. Its
    // dark grey, rather than pure black, also passes through the reduction.
    SetPixel(picture, 383, 95, 20, 20, 20);
    MonoBitmap logo;
    std::string error;
    ASSERT_TRUE(PrepareLogo(picture, logo, error)) << error;
    std::vector<std::pair<int, int>> black;
    for (int y = 0; y < kLogoHeight; ++y) {
        for (int x = 0; x < kLogoWidth; ++x) {
            if (logo.Black(x, y)) {
                black.emplace_back(x, y);
            }
        }
    }
    // The scan goes row by row, so the expected pairs must be listed by y first, then x.
    EXPECT_EQ(black, (std::vector<std::pair<int, int>>{{10, 5}, {383, 95}}));
}

TEST(PrepareLogoTest, StretchesLeftToLeftAndTopToTop) {
    // 2 x 2: black top-left and bottom-right; fitted to 96 x 96 at column 144.
    Picture picture = Solid(2, 2, 255, 255, 255);
    SetPixel(picture, 0, 0, 0, 0, 0);
    SetPixel(picture, 1, 1, 0, 0, 0);
    MonoBitmap logo;
    std::string error;
    ASSERT_TRUE(PrepareLogo(picture, logo, error)) << error;
    EXPECT_EQ(FitLogoRect(2, 2), (LogoRect{144, 0, 96, 96}));
    EXPECT_TRUE(logo.Black(144, 0));
    // Each source pixel covers 48 x 48 dots, so the colour changes between columns 191 and 192 and
    // between rows 47 and 48. The four checks around that corner would fail if the picture were
    // mirrored or turned by a quarter.
    EXPECT_TRUE(logo.Black(191, 47));
    EXPECT_FALSE(logo.Black(192, 47));
    EXPECT_FALSE(logo.Black(191, 48));
    EXPECT_TRUE(logo.Black(192, 48));
    EXPECT_TRUE(logo.Black(239, 95));
    // Columns 143 and 240 lie just outside the fitted square and belong to the white margin.
    EXPECT_FALSE(logo.Black(143, 0));
    EXPECT_FALSE(logo.Black(240, 95));
}

TEST(PrepareLogoTest, RefusesAPictureWithoutMatchingPixels) {
    Picture empty;
    Picture shortBuffer = Solid(4, 4, 0, 0, 0);
    // A 4 x 4 RGBA picture needs 64 bytes. With 10 left, the size fields promise more than the
    // buffer holds, so the picture must be refused before any pixel is read.
    shortBuffer.rgba.resize(10);
    for (const Picture* picture : {&empty, &shortBuffer}) {
        MonoBitmap logo;
        std::string error;
        EXPECT_FALSE(PrepareLogo(*picture, logo, error));
        EXPECT_TRUE(error.starts_with("Eroare conversie:")) << error;
    }
}

TEST(MakePictureTest, ReadsPaddedRgbRowsAsOpaqueRgba) {
    // 2 x 2 RGB with rows padded to 8 bytes, as QImage keeps them.
    const std::vector<std::uint8_t> rows = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE};
    Picture picture;
    std::string error;
    // The arguments are width, height, channels and row stride. Each row uses 2 * 3 = 6 of its 8
    // bytes; an EE in the result would mean that padding was taken for pixels. The added alpha is
    // 255.
    ASSERT_TRUE(MakePicture(2, 2, 3, 8, rows, picture, error)) << error;
    EXPECT_EQ(picture.rgba,
              (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
}

TEST(MakePictureTest, CopiesRgbaAsItIs) {
    const std::vector<std::uint8_t> rgba = {1, 2, 3, 0, 4, 5, 6, 128};
    Picture picture;
    std::string error;
    // With four channels the alpha bytes 0 and 128 must come through unchanged, not be replaced by
    // 255.
    ASSERT_TRUE(MakePicture(1, 2, 4, 4, rgba, picture, error)) << error;
    EXPECT_EQ(picture.width, 1);
    EXPECT_EQ(picture.height, 2);
    EXPECT_EQ(picture.rgba, rgba);
}

TEST(MakePictureTest, RefusesWhatIsNotAPicture) {
    const std::vector<std::uint8_t> bytes(64, 0);
    struct Bad {
        int width, height, channels;
        size_t stride, size;
    };
    // Each entry has one defect: zero width, negative height, two channels, a stride of 6 where a
    // row needs 2 * 4 = 8, and 63 bytes where 4 rows of 16 need 64. Keeping the other fields valid
    // shows that each check works by itself.
    for (const Bad& b : {Bad{0, 2, 4, 0, 64}, Bad{2, -1, 4, 8, 64}, Bad{2, 2, 2, 4, 64}, Bad{2, 2, 4, 6, 64},
                         Bad{4, 4, 4, 16, 63}}) {
        Picture picture;
        std::string error;
        EXPECT_FALSE(MakePicture(b.width, b.height, b.channels, b.stride,
                                 std::span<const std::uint8_t>(bytes.data(), b.size), picture, error))
            << b.width << "x" << b.height << " channels " << b.channels;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace tambo::config
