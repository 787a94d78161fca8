#include "window/geometry.h"

#include <algorithm>

namespace orvik::window {

bool isEmpty(const Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

Rect docked(int dpi, const Rect& workArea) {
  std::int64_t areaWidth = std::int64_t(workArea.right) - workArea.left;
  std::int64_t width = std::max<std::int64_t>(areaWidth / 3, std::int64_t(dpi) * 420 / 96);
  width = std::min(width, areaWidth);
  Rect r;
  r.left = static_cast<std::int32_t>(workArea.right - width);
  r.top = workArea.top;
  r.right = workArea.right;
  r.bottom = workArea.bottom;
  return r;
}

Rect within(const Rect& r, const Rect& area) {
  if (isEmpty(area)) return r;
  // 64 bits: a suggested rectangle may lie anywhere in the 32-bit plane.
  std::int64_t width = std::min(std::int64_t(r.right) - r.left, std::int64_t(area.right) - area.left);
  std::int64_t height = std::min(std::int64_t(r.bottom) - r.top, std::int64_t(area.bottom) - area.top);
  std::int64_t x = std::max<std::int64_t>(std::min<std::int64_t>(r.left, area.right - width), area.left);
  std::int64_t y = std::max<std::int64_t>(std::min<std::int64_t>(r.top, area.bottom - height), area.top);
  return Rect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(x + width),
              static_cast<std::int32_t>(y + height)};
}

}  // namespace orvik::window
