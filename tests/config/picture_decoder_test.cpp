// Decoding uploaded pictures, and refusing what is no picture or too large to decode safely.
#include "config/picture_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/logo_text.h"
#include "picture_files.h"

namespace tambo::config {
namespace {

using testing::WriteJpeg;
using testing::WritePng;
using testing::WriteTga;

// 16 x 8 RGB: left half black, right half white.
std::vector<std::uint8_t> HalfBlackRgb() {
    // Three equal bytes per dot, row by row: 16 * 8 * 3 = 384 bytes, as the writers below take
    // them.
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            const std::uint8_t v = x < 8 ? 0 : 255;
            rgb.insert(rgb.end(), {v, v, v});
        }
    }
    return rgb;
}

// Highest byte first, as PNG stores its numbers: 20000 is written as 00 00 4E 20. It overwrites in
// place, so the string must already reach at + 4.
void PutBe32(std::string& bytes, size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    }
}

// A real PNG whose header (IHDR) then claims another size; the pixel data stays small.
std::string PngClaiming(std::uint32_t width, std::uint32_t height) {
    // 2 x 2 dots of 3 bytes make the 12 zero bytes. In a PNG the width follows the 8 byte
    // signature and the length and type of the first chunk, 4 bytes each, so it sits at 16 and the
    // height at 20. The chunk's checksum is not recomputed, yet the cases expect a reason that
    // speaks of the size.
    std::string png = WritePng(2, 2, 3, std::vector<std::uint8_t>(12, 0));
    PutBe32(png, 16, width);
    PutBe32(png, 20, height);
    return png;
}

// A real JPEG whose frame header (SOF0) then claims another size.
std::string JpegClaiming(std::uint16_t width, std::uint16_t height) {
    std::string jpeg = WriteJpeg(16, 8, HalfBlackRgb());
    // After the two marker bytes come two of length and one of precision, so the height starts at
    // 5 and the width at 7, both high byte first and the height before the width.
    const size_t sof = jpeg.find("\xFF\xC0");
    if (sof == std::string::npos) {
        // Without the marker the body is empty; it would then be refused as an empty body, which
        // is not the expected reason, so the case fails visibly.
        return {};
    }
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// Lowest byte first, the order BMP uses, the reverse of PutBe32.
void PutLe32(std::string& bytes, size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// A real 1-bit BMP whose info header then claims another size.
std::string BmpClaiming(std::int32_t width, std::int32_t height) {
    MonoBitmap bitmap;
    bitmap.width = 8;
    bitmap.height = 2;
    bitmap.black.assign(16, 1);
    std::string bmp = EncodeMonoBmp(bitmap);
    // Width at 18 and height at 22 of the file. A negative height survives the cast as its two's
    // complement bits, which is how a BMP marks rows stored from the top.
    PutLe32(bmp, 18, static_cast<std::uint32_t>(width));
    PutLe32(bmp, 22, static_cast<std::uint32_t>(height));
    return bmp;
}

// The header of a GIF and its logical screen size; nothing follows.
std::string GifClaiming(std::uint16_t width, std::uint16_t height) {
    std::string gif = "GIF89a";
    // Both sides are two bytes, low byte first. The characters are appended as a list because a
    // plain literal would end at its first zero byte.
    gif += {static_cast<char>(width & 0xFF),
            static_cast<char>(width >> 8),
            static_cast<char>(height & 0xFF),
            static_cast<char>(height >> 8),
            '\0',
            '\0',
            '\0'};
    return gif;
}

TEST(DecodePictureTest, ReadsEveryPixelOfAnRgbaPng) {
    const std::vector<std::uint8_t> rgba = {255, 0,  0,  255, 0,  255, 0,  128, 0,  0,   255, 0,
                                            10,  20, 30, 40,  50, 60,  70, 80,  90, 100, 110, 120};
    Picture picture;
    std::string error;
    ASSERT_TRUE(DecodePicture(WritePng(3, 2, 4, rgba), picture, error)) << error;
    EXPECT_EQ(picture.width, 3);
    EXPECT_EQ(picture.height, 2);
    // The colours must come through unchanged by the alpha: the third dot is fully transparent and
    // still keeps its blue of 255.
    EXPECT_EQ(picture.rgba, rgba);
}

TEST(DecodePictureTest, GivesAnRgbPngFullOpacity) {
    const std::vector<std::uint8_t> rgb = {1, 2, 3, 4, 5, 6};
    Picture picture;
    std::string error;
    ASSERT_TRUE(DecodePicture(WritePng(1, 2, 3, rgb), picture, error)) << error;
    // The picture is one dot wide and two high, so the added 255 has to come after every third
    // byte and the second row must follow directly.
    EXPECT_EQ(picture.rgba, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST(DecodePictureTest, ReadsAJpegCloseToItsColours) {
    Picture picture;
    std::string error;
    ASSERT_TRUE(DecodePicture(WriteJpeg(16, 8, HalfBlackRgb()), picture, error)) << error;
    ASSERT_EQ(picture.width, 16);
    ASSERT_EQ(picture.height, 8);
    // JPEG is lossy: away from the edge the halves stay clearly dark and light.
    for (int y = 0; y < 8; ++y) {
        EXPECT_LT(picture.Pixel(2, y)[0], 40) << y;
        EXPECT_GT(picture.Pixel(13, y)[0], 215) << y;
        EXPECT_EQ(picture.Pixel(13, y)[3], 255) << y;
    }
}

// The bytes are a std::string because many bodies contain zero bytes. The reason is only searched
// for within the error, so a case can leave out the numbers that do not matter.
struct RefusalCase {
    const char* name;
    std::string bytes;
    std::string reason;  // part of the error text
};

std::vector<RefusalCase> RefusalCases() {
    // Cut after 40 bytes this keeps the signature and the whole header chunk, 33 bytes, so the
    // size can still be read and only the decoding itself fails. With zeros appended it stays a
    // real picture that is refused for its length alone.
    const std::string png = WritePng(16, 8, 3, HalfBlackRgb());
    // The cases follow the separate grounds for refusal: no bytes, unknown format, unreadable
    // header, sides, number of dots, damaged data and too many bytes. 8192 x 4096 has two
    // permitted sides but 33554432 dots, twice the limit of 16777216. The BMP with height -100000
    // is reported as 100000, so the sign must be dropped before the limit is applied; otherwise a
    // negative height would pass as small.
    return {
        {"EmptyBody", "", "empty body"},
        {"PlainText", "hello, this is not a picture", "not a PNG, JPEG, GIF or BMP picture"},
        {"TgaKnownToTheDecoderButNotAccepted", WriteTga(16, 8, HalfBlackRgb()),
         "not a PNG, JPEG, GIF or BMP"},
        {"PngSignatureThenGarbage", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'x'),
         "unreadable picture header"},
        {"TruncatedPng", png.substr(0, 40), "cannot be decoded"},
        {"PngClaimingHugeSides", PngClaiming(20000, 20000),
         "20000 x 20000 pixels is over the limit of 8192 x 8192"},
        {"PngClaimingOneHugeSide", PngClaiming(8193, 1), "8193 x 1 pixels is over the limit"},
        {"PngClaimingTooManyPixels", PngClaiming(8192, 4096),
         "8192 x 4096 pixels is over the limit of 16777216 pixels"},
        {"PngClaimingNoWidth", PngClaiming(0, 8), "0 x 8 pixels is empty"},
        {"BmpClaimingHugeSides", BmpClaiming(100000, 100000), "100000 x 100000 pixels is over the limit"},
        {"TopDownBmpClaimingHugeHeight", BmpClaiming(8, -100000), "8 x 100000 pixels is over the limit"},
        {"GifClaimingHugeSides", GifClaiming(65535, 65535), "65535 x 65535 pixels is over the limit"},
        {"JpegClaimingHugeSides", JpegClaiming(60000, 60000), "60000 x 60000 pixels is over the limit"},
        {"OverTheByteLimit", png + std::string(kMaxPictureBytes, '\0'),
         "bytes is over the limit of 8388608 bytes"},
    };
}

class DecodePictureRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DecodePictureRefusalTest, RefusesWithAClearReason) {
    const RefusalCase& c = GetParam();
    Picture picture;
    std::string error;
    EXPECT_FALSE(DecodePicture(c.bytes, picture, error));
    EXPECT_TRUE(error.starts_with("DecodePicture: ")) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // A refused body must leave no pixels behind, also when the failure comes late, as with the
    // truncated PNG.
    EXPECT_TRUE(picture.rgba.empty());
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Bodies, DecodePictureRefusalTest, ::testing::ValuesIn(RefusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodePictureTest, AcceptsTheLargestAllowedSides) {
    // A thin picture at the side limit decodes: the limit is a bound, not an off-by-one.
    const std::vector<std::uint8_t> rgb(static_cast<size_t>(kMaxPictureSide) * 3, 200);
    Picture picture;
    std::string error;
    ASSERT_TRUE(DecodePicture(WritePng(kMaxPictureSide, 1, 3, rgb), picture, error)) << error;
    EXPECT_EQ(picture.width, kMaxPictureSide);
    EXPECT_EQ(picture.rgba[0], 200);
}

}  // namespace
}  // namespace tambo::config
