// The 32-bit top-down bitmap that Windows draws into (blue, green, red and
// an unused byte per pixel) turned into the RGBA picture that crosses the
// wire. Shared by the screen capture and the text rendering.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/values.h"

namespace orvik::desk {

// `stride` is the distance between rows in bytes (width * 4 for a DIB
// section). Alpha is always 255.
Image bgraImage(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::size_t stride);

}  // namespace orvik::desk
