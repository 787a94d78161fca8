#include <gtest/gtest.h>

#include <random>

#include "calls/png.h"

namespace orvik {
namespace {

// Pictures whose compressed data is far larger than the writer's output
// buffer, and one that compresses to almost nothing, read back exactly.
TEST(PngWrite, LargeAndTinyOutputsReadBack) {
  std::mt19937 rng(7);
  for (auto [w, h, noisy] : {std::tuple{400, 300, true}, std::tuple{1920, 1080, false}, std::tuple{1, 1, true}}) {
    Image src = Image::blank(w, h);
    for (auto& b : src.pix) b = noisy ? static_cast<std::uint8_t>(rng()) : 200;
    auto png = encodePNGZlib(src);
    ASSERT_TRUE(png.has_value()) << w;
    if (noisy && w > 1) {
      EXPECT_GT(png->size(), 400000u);
    }
    auto read = decodePNG(*png);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->pix, src.pix) << w;
  }
}

}  // namespace
}  // namespace orvik
