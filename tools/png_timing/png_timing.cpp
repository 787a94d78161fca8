// Times each PNG writer on a 1920x1080 screen picture, and the reader.
#include <chrono>
#include <cstdio>
#include <functional>

#include "calls/png.h"
#include "platform/com_apartment.h"
#include "platform/wic_png.h"

namespace {

orvik::Image screenPicture() {
  orvik::Image p = orvik::Image::blank(1920, 1080);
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
        r = g = b = 30;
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

void time(const char* name, int runs, const std::function<size_t()>& f) {
  size_t bytes = f();  // warm up
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) bytes = f();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / runs;
  std::printf("%-10s %8.1f ms  %8zu bytes\n", name, ms, bytes);
}

}  // namespace

int main() {
  orvik::platform::ComApartment com;
  const orvik::Image im = screenPicture();
  time("zlib", 10, [&] { return orvik::encodePNGZlib(im)->size(); });
  time("stb", 3, [&] { return orvik::encodePNGStb(im)->size(); });
  time("wic", 10, [&] {
    auto png = orvik::platform::encodePNGWIC(im.width, im.height, im.pix.data());
    if (!png) {
      std::printf("wic: %s\n", png.error().message.c_str());
      return size_t{0};
    }
    return png->size();
  });
  std::string png = *orvik::encodePNG(im);
  time("read", 5, [&] { return orvik::decodePNG(png)->pix.size(); });
  return 0;
}
