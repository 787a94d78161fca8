/*
 * Checks that PixelBytes hands the last freed large block to the next request of similar size, and
 * that copies and fill construction keep their bytes; each test calls pixel_memory::release at the
 * end.
 */
#include "base/pixel_buffer.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

// The buffer is destroyed on return, so only its address is left to compare; the pointer is never
// dereferenced.
const std::uint8_t* blockOf(std::size_t n) {
  PixelBytes b(n);
  return b.data();
}

TEST(PixelBuffer, TheLastLargeBlockServesTheNextPictureThatFitsIt) {
  pixel_memory::release();
  const std::size_t screen = 1280 * 1024 * 4;
  const std::uint8_t* first = blockOf(screen);
  EXPECT_EQ(blockOf(screen), first) << "the same screen again";
  EXPECT_EQ(blockOf(screen - 4096), first) << "a little smaller";
  // Not more than twice the size asked for, and never too small.
  PixelBytes small(screen / 4), large(screen * 2);
  EXPECT_NE(small.data(), first);
  EXPECT_NE(large.data(), first);
  pixel_memory::release();
}

TEST(PixelBuffer, KeepsItsContentsAsWritten) {
  PixelBytes a(3u << 20);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 7);
  PixelBytes b = a;
  EXPECT_EQ(b, a);
  PixelBytes c(4, 9);
  EXPECT_EQ(c, PixelBytes({9, 9, 9, 9}));
  pixel_memory::release();
}

}  // namespace
}  // namespace orvik
