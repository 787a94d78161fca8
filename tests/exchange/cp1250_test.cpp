/*
 * Checks the Windows-1250 conversion in both directions. A Czech and Slovak text with a few
 * symbols is compared with its known byte form, and every single byte is round-tripped with the
 * undefined ones counted. Errors are checked for characters that have no single-byte form and for
 * input that is not UTF-8.
 */
#include "text/cp1250.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

TEST(Cp1250, CzechAndSlovakLettersBothWays) {
  // "Příliš žluťoučký kůň úpěl ďábelské ódy" and the Slovak letters ä ĺ ľ ô ŕ.
  const std::string text =
      "P\xC5\x99\xC3\xAD\x6C\x69\xC5\xA1 \xC5\xBE\x6C\x75\xC5\xA5\x6F\x75\xC4\x8D\x6B\xC3\xBD "
      "k\xC5\xAF\xC5\x88 \xC3\xBA\x70\xC4\x9B\x6C \xC4\x8F\xC3\xA1\x62\x65\x6C\x73\x6B\xC3\xA9 \xC3\xB3\x64\x79 "
      "\xC3\xA4\xC4\xBA\xC4\xBE\xC3\xB4\xC5\x95 \xC5\xA0\xC4\x8C\xC5\xBD\xC3\x9D\xC3\x81\xC3\x8D\xC3\x89\xC5\xAE "
      "\xE2\x82\xAC\xE2\x80\x9E\xE2\x80\x9C";
  const std::string bytes =
      "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2 \xFAp\xECl \xEF\xE1\x62\x65lsk\xE9 \xF3\x64y "
      "\xE4\xE5\xBE\xF4\xE0 \x8A\xC8\x8E\xDD\xC1\xCD\xC9\xD9 \x80\x84\x93";
  auto enc = cp1250Encode(text);
  ASSERT_TRUE(enc) << enc.error().message;
  EXPECT_EQ(*enc, bytes);
  auto dec = cp1250Decode(bytes);
  ASSERT_TRUE(dec);
  EXPECT_EQ(*dec, text);
}

TEST(Cp1250, EveryDefinedByteRoundTrips) {
  int undefined = 0;
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    auto dec = cp1250Decode(one);
    // An undefined byte must fail to decode with the stated message, and it is then skipped for
    // the encode step.
    if (!dec) {
      ++undefined;
      EXPECT_NE(dec.error().message.find("not a Windows-1250 character"), std::string::npos);
      continue;
    }
    auto enc = cp1250Encode(*dec);
    ASSERT_TRUE(enc) << b;
    EXPECT_EQ(*enc, one) << b;
  }
  EXPECT_EQ(undefined, 5);  // 0x81, 0x83, 0x88, 0x90, 0x98
}

TEST(Cp1250, CharactersWithoutAFormAreNamed) {
  auto r = cp1250Encode("ok \xC5\x91 \xE2\x82\xBD");  // ő has a form, ₽ has none
  ASSERT_FALSE(r);
  // The message quotes the offending character and its code point. The encodable ő earlier in the
  // input does not trigger it.
  EXPECT_EQ(r.error().message, "the character \"\xE2\x82\xBD\" (U+20BD) has no Windows-1250 form");
  EXPECT_FALSE(cp1250Encode("\xC3\xB8"));  // ø
  EXPECT_FALSE(cp1250Encode("\xFF"));      // not UTF-8
  EXPECT_FALSE(cp1250Encodable("\xF0\x9F\x98\x80"));
  // An empty string counts as encodable.
  EXPECT_TRUE(cp1250Encodable(""));
}

}  // namespace
}  // namespace orvik
