// Times each PNG writer on a 1920x1080 screen picture, and the reader.
#include <chrono>
#include <cstdio>
#include <functional>

#include "calls/png.h"
#include "platform/com_apartment.h"
#include "platform/wic_png.h"
#include "screen_picture.h"

namespace {

// The warm-up call is left out of the timing; the printed time is the mean over `runs` calls, and
// the size comes from the last call.
void time(const char* name, int runs, const std::function<size_t()>& f) {
  size_t bytes = f();  // warm up
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) bytes = f();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / runs;
  std::printf("%-10s %8.1f ms  %8zu bytes\n", name, ms, bytes);
}

}  // namespace

int main() {
  // Held for the whole of main, because the WIC encoder needs COM on this thread.
  orvik::platform::ComApartment com;
  const orvik::Image im = orvik::bench::screenPicture();
  time("zlib", 10, [&] { return orvik::encodePNGZlib(im)->size(); });
  time("stb", 3, [&] { return orvik::encodePNGStb(im)->size(); });
  time("wic", 10, [&] {
    auto png = orvik::platform::encodePNGWIC(im.width, im.height, im.pix.data());
    // On a failure the error is printed and 0 is returned, so the row still prints with 0 bytes.
    if (!png) {
      std::printf("wic: %s\n", png.error().message.c_str());
      return size_t{0};
    }
    return png->size();
  });
  // Encoded once outside the timing, so the "read" row measures decoding only.
  std::string png = *orvik::encodePNG(im);
  time("read", 5, [&] { return orvik::decodePNG(png)->pix.size(); });
  return 0;
}
