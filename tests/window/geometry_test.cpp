#include "window/geometry.h"

#include <gtest/gtest.h>

namespace orvik::window {
namespace {

TEST(WindowGeometry, DockedAtTheRightEdge) {
  struct Case {
    int dpi;
    Rect area;
    Rect want;
  } cases[] = {
      {96, {0, 0, 1200, 800}, {780, 0, 1200, 800}},         // 420 px, more than a third
      {96, {0, 0, 1920, 1040}, {1280, 0, 1920, 1040}},      // a third: 640
      {192, {0, 0, 1200, 800}, {360, 0, 1200, 800}},        // 840 at 200 %
      {96, {0, 0, 300, 500}, {0, 0, 300, 500}},             // never wider than the area
      {120, {-1920, 40, 0, 1080}, {-640, 40, 0, 1080}},     // a work area left of the primary, below a taskbar
  };
  for (const auto& c : cases) EXPECT_EQ(docked(c.dpi, c.area), c.want) << c.dpi << " dpi, right " << c.area.r;
}

TEST(WindowGeometry, WithinKeepsTheWindowInsideTheWorkArea) {
  Rect second{1920, 0, 3840, 1040};
  struct Case {
    Rect r, area, want;
  } cases[] = {
      {{3500, 100, 4100, 1300}, second, {3240, 0, 3840, 1040}},  // past the right and the bottom: moved, shrunk in height
      {{1800, 10, 2400, 500}, second, {1920, 10, 2520, 500}},    // left of the area: moved right
      {{2000, 10, 2600, 500}, second, {2000, 10, 2600, 500}},    // already inside
      {{0, 0, 5000, 200}, second, {1920, 0, 3840, 200}},         // wider than the area
      {{10, 20, 30, 40}, {5, 5, 5, 100}, {10, 20, 30, 40}},      // empty area: unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(within(c.r, c.area), c.want) << c.r.l << "," << c.r.t;
}

}  // namespace
}  // namespace orvik::window
