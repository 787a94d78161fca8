// A 1920x1080 picture shaped like an accounting program's screen: flat
// panels, a grid of table rows, lines of "text" and a gradient title bar.
// The one test picture of the PNG and capture timings (host benchmarks and
// the Windows timing tools).
#pragma once

#include <cstdint>

#include "base/values.h"

namespace orvik::bench {

inline Image screenPicture() {
  Image p = Image::blank(1920, 1080);
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      std::uint8_t* px = &p.pix[(static_cast<size_t>(y) * 1920 + x) * 4];
      std::uint8_t r = 240, g = 240, b = 240;
      if (y < 30) {
        r = static_cast<std::uint8_t>(x * 255 / 1920);
        g = 90;
        b = 160;
      } else if (x < 250) {
        r = 225, g = 230, b = 238;
      } else if ((y - 30) % 22 == 0 || (x - 250) % 160 == 0) {
        r = g = b = 200;
      } else if ((y - 30) % 22 > 6 && (y - 30) % 22 < 16 && (x * 7 + y * 3) % 11 < 4 && (x / 40 + y / 22) % 3) {
        r = g = b = 30;  // glyph strokes
      } else if (((y - 30) / 22) % 2) {
        r = 250, g = 250, b = 255;
      }
      px[0] = r;
      px[1] = g;
      px[2] = b;
      px[3] = 255;
    }
  }
  return p;
}

}  // namespace orvik::bench
