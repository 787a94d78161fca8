/*
 * Computes the docked window rectangle and clamps rectangles into a work area, doing the
 * arithmetic in 64 bits before narrowing back to 32.
 */
#include "window/geometry.h"

#include <algorithm>

namespace orvik::window {

bool isEmpty(const Rect& r) { return r.l >= r.r || r.t >= r.b; }

Rect docked(int dpi, const Rect& workArea) {
  std::int64_t areaWidth = std::int64_t(workArea.r) - workArea.l;
  // A 1920-wide area at 144 dpi gives max(640, 630) = 640; a 1000-wide area at 96 dpi gives
  // max(333, 420) = 420.
  std::int64_t width = std::max<std::int64_t>(areaWidth / 3, std::int64_t(dpi) * 420 / 96);
  // An area narrower than the minimum gets the window at its full width.
  width = std::min(width, areaWidth);
  Rect r;
  r.l = static_cast<std::int32_t>(workArea.r - width);
  r.t = workArea.t;
  r.r = workArea.r;
  r.b = workArea.b;
  return r;
}

Rect within(const Rect& r, const Rect& area) {
  if (isEmpty(area)) return r;
  // 64 bits: a suggested rectangle may lie anywhere in the 32-bit plane.
  std::int64_t width = std::min(std::int64_t(r.r) - r.l, std::int64_t(area.r) - area.l);
  std::int64_t height = std::min(std::int64_t(r.b) - r.t, std::int64_t(area.b) - area.t);
  // Area 0..1000 and r 900..1300 (width 400) give x = min(900, 600) = 600; width never exceeds the
  // area's, so the area's left edge then holds too.
  std::int64_t x = std::max<std::int64_t>(std::min<std::int64_t>(r.l, area.r - width), area.l);
  std::int64_t y = std::max<std::int64_t>(std::min<std::int64_t>(r.t, area.b - height), area.t);
  return Rect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(x + width),
              static_cast<std::int32_t>(y + height)};
}

}  // namespace orvik::window
