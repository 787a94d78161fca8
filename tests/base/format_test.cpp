/*
 * Checks fmt's printf-like verbs, including %v of an error and of an empty optional, %q of strings
 * and string vectors, %#x, %% and the lowest int64; quote's escaping of control, invalid and
 * non-breaking characters while readable accented letters stay; and base64 round trips plus
 * rejection of malformed input.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace orvik {
namespace {

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {fmt("policy: message 0x%04X is not allowed", 0x112), "policy: message 0x0112 is not allowed"},
      {fmt("%s argument %d: %v", "Info", 2, Error("bad")), "Info argument 2: bad"},
      {fmt("unknown action %q", "No\"pe"), "unknown action \"No\\\"pe\""},
      {fmt("%v", std::optional<Error>{}), "<nil>"},
      {fmt("%q", std::vector<std::string>{"C:\\a b", "x"}), "[\"C:\\\\a b\" \"x\"]"},
      {fmt("%#x %x %d", 255u, 255, -7), "0xff ff -7"},
      {fmt("100%% %s", "done"), "100% done"},
      {fmt("%d", int64_t(-9223372036854775807LL - 1)), "-9223372036854775808"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, QuoteEscapesWhatCannotBeSeen) {
  EXPECT_EQ(quote("tab\there\n"), "\"tab\\there\\n\"");
  EXPECT_EQ(quote("Účtovníctvo"), "\"Účtovníctvo\"");
  EXPECT_EQ(quote(std::string("\x01\xff", 2)), "\"\\x01\\xff\"");
  EXPECT_EQ(quote("a\u00a0b"), "\"a\\u00a0b\"");
}

TEST(Base64, RoundTripAndStrictness) {
  for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(base64Decode(base64Encode(s)), s);
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  // A length that is not a multiple of four, padding in the middle or at the start, too much
  // padding and a character outside the alphabet must each decode to no value.
  for (const char* bad : {"Zm9", "Zm=v", "Z===", "Zm9v!A==", "=Zm9"}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace orvik
