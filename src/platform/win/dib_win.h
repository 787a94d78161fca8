// A 32-bit top-down DIB section: the bitmap that the screen capture and the
// text rendering draw into, and its pixel memory (width * height * 4 bytes:
// blue, green, red, unused).
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "platform/win/scoped_gdi.h"

namespace orvik::platform {

struct Dib {
  ScopedBitmap bitmap;
  std::uint8_t* bits = nullptr;
};

// Nothing when CreateDIBSection fails.
inline std::optional<Dib> dib(HDC dc, std::int32_t width, std::int32_t height) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // rows top to bottom
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp || !bits) {
    if (bmp) DeleteObject(bmp);
    return std::nullopt;
  }
  Dib d;
  d.bitmap.reset(bmp);
  d.bits = static_cast<std::uint8_t*>(bits);
  return d;
}

}  // namespace orvik::platform
