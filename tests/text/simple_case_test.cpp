#include "text/simple_case.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

TEST(UnicodeCase, SimpleMappings) {
  struct Case {
    char32_t c, upper, lower;
  } cases[] = {
      {U'a', U'A', U'a'},
      {0x10D, 0x10C, 0x10D},     // č
      {0xDF, 0xDF, 0xDF},        // ß: its upper case is two letters, so it stays
      {0x130, 0x130, U'i'},      // İ
      {0x1C5, 0x1C4, 0x1C6},     // ǅ, a title-case letter
      {0x1F80, 0x1F88, 0x1F80},  // Greek letters with ypogegrammeni
      {0x1F97, 0x1F9F, 0x1F97},
      {0x1FA7, 0x1FAF, 0x1FA7},
      {0x1FB3, 0x1FBC, 0x1FB3},
      {0x1FC3, 0x1FCC, 0x1FC3},
      {0x1FF3, 0x1FFC, 0x1FF3},
      {0x1FBC, 0x1FBC, 0x1FB3},
      {0x1E922, 0x1E900, 0x1E922},  // Adlam, beyond the first plane
  };
  for (auto& c : cases) {
    EXPECT_EQ(simpleUpper(c.c), c.upper) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(simpleLower(c.c), c.lower) << std::hex << static_cast<unsigned>(c.c);
  }
  EXPECT_EQ(upperText("ma\xC3\x9F \xE1\xBE\x80\xFF"), "MA\xC3\x9F \xE1\xBE\x88\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orvik
