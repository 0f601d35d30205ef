#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "picture.h"

namespace tambo::config {

// Limits on an uploaded picture, checked before anything is decoded: a few kilobytes of PNG
// can claim gigabytes of pixels.
constexpr size_t kMaxPictureBytes = 8 * 1024 * 1024;
constexpr int kMaxPictureSide = 8192;
constexpr long long kMaxPicturePixels = 16LL * 1024 * 1024;

// Decodes a PNG, JPEG, GIF (first frame) or BMP file into RGBA. Other formats are refused by
// their signature, even those the decoder knows: a logo needs no more, and headerless formats
// would take almost any bytes for a picture.
// error: "DecodePicture: " + reason.
bool DecodePicture(std::string_view bytes, Picture& picture, std::string& error);

}  // namespace tambo::config
