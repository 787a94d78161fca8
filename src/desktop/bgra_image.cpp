#include "desktop/bgra_image.h"

#include <cstring>

namespace orvik::desk {

Image bgraImage(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::size_t stride) {
  Image im;
  if (width <= 0 || height <= 0) return im;
  im.width = width;
  im.height = height;
  const size_t w = static_cast<size_t>(width);
  im.pix.resize(w * static_cast<size_t>(height) * 4);
  std::uint8_t* out = im.pix.data();
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + stride * static_cast<size_t>(y);
    std::uint8_t* dst = out + w * 4 * static_cast<size_t>(y);
    // Whole pixels as 32-bit words, which the compiler turns into vector
    // shuffles: byte 0 and 2 swap places, byte 3 becomes 255. The layout
    // in memory is the same on every build (little-endian).
    for (size_t x = 0; x < w; ++x) {
      std::uint32_t v;
      std::memcpy(&v, row + x * 4, 4);
      v = (v & 0x0000FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16) | 0xFF000000u;
      std::memcpy(dst + x * 4, &v, 4);
    }
  }
  return im;
}

}  // namespace orvik::desk
