// The logo as a 1-bit BMP file, its Base64 text and the command lines that carry it.
#include "config/logo_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/logo.h"
#include "config/picture_decoder.h"

namespace tambo::config {
namespace {

// Goes from the highest byte down, shifting by 8 each time, so the byte at `at` ends up lowest: 3E
// 12 00 00 gives 0x123E, 4670. The result has 32 bits, so size is at most 4. at() throws past the
// end, so a bitmap that is too short fails the test instead of reading stray memory.
std::uint32_t ReadLe(const std::string& bytes, size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + static_cast<size_t>(i)));
    }
    return value;
}

// One byte per dot, row after row from the top, 0 for white. The sides are widened before they are
// multiplied, so the product is not formed in int.
MonoBitmap WhiteBitmap(int width, int height) {
    MonoBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.black.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    return bitmap;
}

// The index is y * width + x: dot (10, 5) of a 384 wide bitmap is element 1930. Nothing checks the
// range, so x and y must lie inside the bitmap.
void SetBlack(MonoBitmap& bitmap, int x, int y) {
    bitmap.black[static_cast<size_t>(y) * static_cast<size_t>(bitmap.width) + static_cast<size_t>(x)] = 1;
}

// A pattern with no symmetry, so a flipped or shifted raster cannot pass.
MonoBitmap Pattern(int width, int height) {
    MonoBitmap bitmap = WhiteBitmap(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Swapping the axes changes the result: (0, 1) gives 3, below 4 and black, while (1,
            // 0) gives 7 and stays white. The diagonal adds a line that a mirrored raster would
            // put elsewhere.
            if ((x * 7 + y * 3) % 11 < 4 || x == y) {
                SetBlack(bitmap, x, y);
            }
        }
    }
    return bitmap;
}

TEST(EncodeMonoBmpTest, HeadersDescribeA384By96MonochromeBitmap) {
    const std::string bmp = EncodeMonoBmp(WhiteBitmap(kLogoWidth, kLogoHeight));
    // File header, info header, two palette entries of 4 bytes, then the raster. 384 dots are 48
    // bytes, already a multiple of four, so no row is padded and the total is 62 + 4608 = 4670. It
    // is an ASSERT because the fields below are read at fixed offsets.
    ASSERT_EQ(bmp.size(), 14u + 40u + 8u + 48u * 96u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(ReadLe(bmp, 2, 4), bmp.size());  // file size
    EXPECT_EQ(ReadLe(bmp, 6, 4), 0u);          // reserved
    EXPECT_EQ(ReadLe(bmp, 10, 4), 62u);        // pixel data offset
    EXPECT_EQ(ReadLe(bmp, 14, 4), 40u);        // info header size
    EXPECT_EQ(ReadLe(bmp, 18, 4), 384u);
    EXPECT_EQ(ReadLe(bmp, 22, 4), 96u);  // positive: bottom-up
    EXPECT_EQ(ReadLe(bmp, 26, 2), 1u);   // planes
    EXPECT_EQ(ReadLe(bmp, 28, 2), 1u);   // bits per pixel
    EXPECT_EQ(ReadLe(bmp, 30, 4), 0u);   // BI_RGB
    EXPECT_EQ(ReadLe(bmp, 34, 4), 48u * 96u);
    // The palette order decides what a bit means: a 0 bit is a black dot, a 1 bit a white one. An
    // entry is blue, green, red and a zero byte, hence 0x00FFFFFF for white when read
    // little-endian.
    EXPECT_EQ(ReadLe(bmp, 54, 4), 0x00000000u);  // palette 0: black
    EXPECT_EQ(ReadLe(bmp, 58, 4), 0x00FFFFFFu);  // palette 1: white
}

TEST(EncodeMonoBmpTest, OneBlackDotClearsOneBitInTheRightRow) {
    MonoBitmap logo = WhiteBitmap(kLogoWidth, kLogoHeight);
    SetBlack(logo, 10, 5);
    const std::string bmp = EncodeMonoBmp(logo);
    // Row 5 from the top is stored 90th from the start; x 10 is bit 2 (from the high end) of byte 1.
    const size_t dotByte = 62 + (95 - 5) * 48 + 1;
    // Collects each raster byte that is not fully white, so a second changed byte fails the test
    // just as a misplaced one does. The expected place is 62 + 90 * 48 + 1 = 4383.
    std::vector<size_t> notWhite;
    for (size_t i = 62; i < bmp.size(); ++i) {
        if (static_cast<std::uint8_t>(bmp[i]) != 0xFF) {
            notWhite.push_back(i);
        }
    }
    EXPECT_EQ(notWhite, std::vector<size_t>{dotByte});
    // 0xDF is 1101 1111: only the third bit from the high end is cleared, which is x 10 because
    // byte 1 starts at x 8.
    EXPECT_EQ(static_cast<std::uint8_t>(bmp[dotByte]), 0xDF);
}

// Ten dots need two bytes, and BMP rows are stored in multiples of four, so each row takes 4 bytes
// and the image size field counts the padding too: 3 * 4 = 12.
TEST(EncodeMonoBmpTest, RowsArePaddedToFourBytesWithZeroBits) {
    const std::string bmp = EncodeMonoBmp(WhiteBitmap(10, 3));
    ASSERT_EQ(bmp.size(), 62u + 4u * 3u);
    EXPECT_EQ(ReadLe(bmp, 34, 4), 12u);
    for (size_t row = 0; row < 3; ++row) {
        // The stored bytes are FF C0 00 00; read little-endian they become 0x0000C0FF. The six
        // unused bits of the second byte are zero as well, although zero would mean black if they
        // were dots.
        EXPECT_EQ(ReadLe(bmp, 62 + row * 4, 4), 0x0000C0FFu) << "row " << row;  // 10 white bits, then zeros
    }
}

// Another decoder must read back the same dots.
TEST(EncodeMonoBmpTest, AnotherDecoderReadsTheSameDots) {
    // The widths cover three row layouts: 384 dots fill 48 bytes with no padding, 10 dots take 2
    // bytes padded to 4, and 33 dots spill one bit into a fifth byte, padded to 8.
    for (const auto& [width, height] :
         {std::pair{kLogoWidth, kLogoHeight}, std::pair{10, 3}, std::pair{33, 7}}) {
        const MonoBitmap bitmap = Pattern(width, height);
        Picture decoded;
        std::string error;
        ASSERT_TRUE(DecodePicture(EncodeMonoBmp(bitmap), decoded, error)) << error;
        ASSERT_EQ(decoded.width, width);
        ASSERT_EQ(decoded.height, height);
        // Wrong dots are counted and checked once per size, so a flipped raster gives one failure
        // with a number instead of thousands of lines.
        int wrong = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t expected = bitmap.Black(x, y) ? 0 : 255;
                const std::uint8_t* p = decoded.Pixel(x, y);
                wrong += (p[0] != expected || p[1] != expected || p[2] != expected) ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << width << " x " << height;
    }
}

TEST(EncodeBase64Test, MatchesTheRfc4648Vectors) {
    // The first seven pairs cover each remainder of the length by three, and so each kind of
    // padding. The last three are binary: FB FF splits into 62, 63 and 60, which reaches both +
    // and /. Their length is given explicitly because a zero byte would otherwise end the string
    // at once.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF", 2), "+/8="},
        {std::string("\x00\x00\x00", 3), "AAAA"},
        {std::string("\xFF\xFF\xFF", 3), "////"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base::EncodeBase64(plain), encoded) << "for \"" << plain << "\"";
    }
}

TEST(EncodeBase64Test, HasNoLineBreaksInLongText) {
    const std::string text = base::EncodeBase64(std::string(1000, 'x'));
    // 1000 bytes are 333 groups of three and one byte left over, which still takes a full padded
    // group: 334 * 4 = 1336.
    EXPECT_EQ(text.size(), 1336u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
}

TEST(LogoCommandLinesTest, SplitsA150CharacterTextInto72And72And6) {
    const std::string text = std::string(72, 'A') + std::string(72, 'B') + "CCCCCC";
    const std::vector<std::string> expected = {
        "202,START[\t]",
        "202," + std::string(72, 'A') + "[\t]",
        "202," + std::string(72, 'B') + "[\t]",
        "202,CCCCCC[\t]",
        "202,STOPP[\t]",
        "255,LogoPrint[\t][\t]1[\t]",
        "202,UPDATE[\t]",
    };
    EXPECT_EQ(LogoCommandLines(text), expected);
    // Looks only at the test's own literal: the ending is three characters, a real tab between
    // brackets, not a backslash and a t.
    EXPECT_EQ(expected[0], std::string("202,START") + '[' + '\t' + ']');
}

TEST(LogoCommandLinesTest, DataLinesFollowTheTextLength) {
    // Lengths on both sides of the 72 limit. An empty text gives no data line at all, and 72 or
    // 144 characters must not leave an empty line behind the full ones.
    const std::vector<std::pair<size_t, std::vector<size_t>>> cases = {
        {0, {}}, {1, {1}}, {72, {72}}, {73, {72, 1}}, {144, {72, 72}}};
    for (const auto& [length, chunks] : cases) {
        const std::vector<std::string> lines = LogoCommandLines(std::string(length, 'Q'));
        // The four extra lines are START, STOPP, LogoPrint and UPDATE. The count must hold before
        // the loop indexes into lines.
        ASSERT_EQ(lines.size(), chunks.size() + 4) << length;
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(lines[i + 1], "202," + std::string(chunks[i], 'Q') + "[\t]") << length;
        }
        EXPECT_EQ(lines.front(), "202,START[\t]");
        EXPECT_EQ(lines[chunks.size() + 1], "202,STOPP[\t]");
    }
}

TEST(BuildLogoCommandsTest, CarriesTheWholeBmpInBase64) {
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(BuildLogoCommands(Pattern(kLogoWidth, kLogoHeight), lines, error)) << error;
    // 4670 bytes of BMP are 6228 characters: 86 lines of 72 and one of 36.
    ASSERT_EQ(lines.size(), 87u + 4u);
    std::string text;
    for (size_t i = 1; i <= 87; ++i) {
        const std::string& line = lines[i];
        ASSERT_TRUE(line.starts_with("202,") && line.ends_with("[\t]")) << line;
        // Cuts the 4 characters of "202," and the 3 of the ending, 7 in total, so the joined
        // pieces are the bare Base64 text again.
        text += line.substr(4, line.size() - 7);
        EXPECT_EQ(line.size(), 4 + (i < 87 ? 72u : 36u) + 3) << i;
    }
    // These 40 characters are the first 30 bytes of the file, from "BM" up to the bits per pixel.
    // Being a fixed literal, they also catch an error in the encoders, which the next check would
    // repeat on both sides.
    EXPECT_TRUE(text.starts_with("Qk0+EgAAAAAAAD4AAAAoAAAAgAEAAGAAAAABAAEA")) << text.substr(0, 40);
    EXPECT_EQ(text, base::EncodeBase64(EncodeMonoBmp(Pattern(kLogoWidth, kLogoHeight))));
    EXPECT_EQ(lines[88], "202,STOPP[\t]");
    EXPECT_EQ(lines[89], "255,LogoPrint[\t][\t]1[\t]");
    EXPECT_EQ(lines[90], "202,UPDATE[\t]");
}

TEST(BuildLogoCommandsTest, RefusesABitmapThatIsNotTheLogoSize) {
    // The bitmap with swapped sides has exactly as many dots as the logo, so a check of the dot
    // count alone would let it through. In each case the output list must stay empty.
    for (const MonoBitmap& bitmap :
         {WhiteBitmap(10, 10), WhiteBitmap(kLogoHeight, kLogoWidth), MonoBitmap{}}) {
        std::vector<std::string> lines;
        std::string error;
        EXPECT_FALSE(BuildLogoCommands(bitmap, lines, error));
        EXPECT_TRUE(error.starts_with("Error Encoding")) << error;
        EXPECT_TRUE(lines.empty());
    }
}

}  // namespace
}  // namespace tambo::config
