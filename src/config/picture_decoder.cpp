/*
 * Turns the bytes of an image file into a Picture through stb_image, with the cheap checks first:
 * byte count, signature, sides stated in the header, then the library's own header reading.
 * DecodePicture lets pixels be decoded only after CheckSize has accepted the sides, and compares
 * the decoded size with them. Refusals go through Fail, which sets the error text, and the
 * caller's picture is not written before the decoded pixels have passed.
 */
#include "picture_decoder.h"

#include <stb_image.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace tambo::config {
namespace {

constexpr std::string_view kErrorPrefix = "DecodePicture: ";
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// The pixels come from stb_image's allocator, so they go back through its own free function rather
// than delete.
struct StbiFree {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

bool HasAcceptedSignature(std::string_view bytes) {
    return bytes.starts_with(kPngSignature) || bytes.starts_with("\xFF\xD8\xFF") ||
           bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a") || bytes.starts_with("BM");
}

std::string Reason() {
    // The library gives null when no failure has been recorded, and a std::string must not be
    // built from null.
    const char* reason = stbi_failure_reason();
    return reason != nullptr ? reason : "unknown";
}

bool Fail(std::string& error, const std::string& reason) {
    error = std::string(kErrorPrefix) + reason;
    return false;
}

// The caller makes sure that at + size lies within bytes, and size is at most 4. Little-endian
// fields are walked from the last byte: 34h 12h gives 12h first, then 1234h.
std::uint32_t ReadUnsigned(std::string_view bytes, size_t at, int size, bool bigEndian) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        const size_t index = at + static_cast<size_t>(bigEndian ? i : size - 1 - i);
        value = (value << 8) | static_cast<std::uint8_t>(bytes[index]);
    }
    return value;
}

// The sides stated at fixed places of PNG, GIF and BMP headers. The decoder refuses a huge PNG
// or BMP header with nothing better than "unknown image type", so they are read here first.
bool FixedHeaderSides(std::string_view bytes, long long& width, long long& height) {
    // 8 signature bytes, a 4-byte chunk length and the 4-byte type put the width at 16 and the
    // height at 20, so 24 bytes are needed.
    if (bytes.starts_with(kPngSignature) && bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR") {
        width = ReadUnsigned(bytes, 16, 4, true);
        height = ReadUnsigned(bytes, 20, 4, true);
        return true;
    }
    if (bytes.starts_with("GIF") && bytes.size() >= 10) {
        width = ReadUnsigned(bytes, 6, 2, false);
        height = ReadUnsigned(bytes, 8, 2, false);
        return true;
    }
    // Only info headers of 40 bytes or more are read here; the old 12-byte header keeps 16-bit
    // sides in these places and is left to stb_image.
    if (bytes.starts_with("BM") && bytes.size() >= 26 && ReadUnsigned(bytes, 14, 4, false) >= 40) {
        // The signed cast lets a negative width fail as empty. The height is widened before llabs,
        // so even -2147483648 has a positive counterpart, which then exceeds the side limit.
        width = static_cast<std::int32_t>(ReadUnsigned(bytes, 18, 4, false));
        height = std::llabs(static_cast<std::int32_t>(ReadUnsigned(bytes, 22, 4, false)));  // < 0: top-down
        return true;
    }
    return false;
}

// Takes long long because a PNG header can state sides beyond the int range. Sides are tested
// before the product: 4096 x 4096 is exactly the pixel limit and passes, 8192 x 8192 passes the
// side test but fails this one.
bool CheckSides(long long width, long long height, std::string& error) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width <= 0 || height <= 0) {
        return Fail(error, "picture of " + size + " pixels is empty");
    }
    if (width > kMaxPictureSide || height > kMaxPictureSide) {
        return Fail(error, "picture of " + size + " pixels is over the limit of " +
                               std::to_string(kMaxPictureSide) + " x " + std::to_string(kMaxPictureSide));
    }
    if (width * height > kMaxPicturePixels) {
        return Fail(error, "picture of " + size + " pixels is over the limit of " +
                               std::to_string(kMaxPicturePixels) + " pixels");
    }
    return true;
}

bool CheckSize(std::string_view bytes, int& width, int& height, std::string& error) {
    if (bytes.empty()) {
        return Fail(error, "empty body, no picture");
    }
    // This limit also keeps the later casts of the byte count to int lossless.
    if (bytes.size() > kMaxPictureBytes) {
        return Fail(error, "picture of " + std::to_string(bytes.size()) + " bytes is over the limit of " +
                               std::to_string(kMaxPictureBytes) + " bytes");
    }
    if (!HasAcceptedSignature(bytes)) {
        return Fail(error, "not a PNG, JPEG, GIF or BMP picture");
    }
    long long statedWidth = 0;
    long long statedHeight = 0;
    if (FixedHeaderSides(bytes, statedWidth, statedHeight) && !CheckSides(statedWidth, statedHeight, error)) {
        return false;
    }
    int channels = 0;
    if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                              &width, &height, &channels) == 0) {
        return Fail(error, "unreadable picture header (" + Reason() + ")");
    }
    // Needed again for JPEG and for headers that FixedHeaderSides does not read.
    return CheckSides(width, height, error);
}

}  // namespace

bool DecodePicture(std::string_view bytes, Picture& picture, std::string& error) {
    int width = 0;
    int height = 0;
    if (!CheckSize(bytes, width, height, error)) {
        return false;
    }
    int decodedWidth = 0;
    int decodedHeight = 0;
    int channels = 0;
    // The final 4 asks for RGBA whatever the file holds; channels receives the file's own count
    // and is not used.
    const std::unique_ptr<stbi_uc, StbiFree> pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                              &decodedWidth, &decodedHeight, &channels, 4));
    if (!pixels) {
        return Fail(error, "picture cannot be decoded (" + Reason() + ")");
    }
    // The copy below takes its length from the header's sides, so they must match what was really
    // allocated.
    if (decodedWidth != width || decodedHeight != height) {
        return Fail(error, "picture decoded to another size than its header states");
    }
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    try {
        picture.rgba.assign(pixels.get(), pixels.get() + size);
    } catch (const std::bad_alloc&) {
        return Fail(error,
                    "no memory for a picture of " + std::to_string(width) + " x " + std::to_string(height));
    }
    picture.width = width;
    picture.height = height;
    return true;
}

}  // namespace tambo::config
