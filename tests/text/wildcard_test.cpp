/*
 * Tests matching names against wildcard patterns: "*" spans any run, "?" exactly one character,
 * and brackets give sets, ranges and negated sets. "\" works as a separator that no wildcard
 * crosses, and it escapes nothing. A pattern that is malformed matches no name at all. A second
 * test checks that many stars in a row still finish against a long name, both when the match fails
 * and when it succeeds.
 */
#include "text/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace orvik::text {
namespace {

TEST(Wildcard, Rules) {
  struct Case {
    const char *pattern, *name;
    bool want;
  } cases[] = {
      {"pohoda*", "pohoda_e1", true},
      {"pohoda*", "pohoda", true},
      {"pohoda*", "xpohoda", false},
      {"program files*", "program files (x86)", true},
      {"*.exe", "pohoda.exe", true},
      {"*.exe", "pohoda.exe.bak", false},
      {"p?hoda", "pohoda", true},
      {"p?hoda", "phoda", false},
      {"?", "č", true},  // one character, not one byte
      {"*a*b*c", "axxbyyc", true},
      {"*a*b*c", "axxbyy", false},
      {"[pP]ohoda", "Pohoda", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[čř]", "ř", true},
      // "\" separates: no wildcard crosses it, and it escapes nothing.
      {"*", "a\\b", false},
      {"a*\\b", "ax\\b", true},
      {"a?b", "a\\b", false},
      {"a\\*", "a\\b", true},
      {"\\*", "*", false},
      {"[\\]", "\\", false},
      // Invalid patterns match nothing, not even their own text.
      {"[", "[", false},
      {"[]", "[]", false},
      {"[a-]", "a", false},
      {"[-a]", "a", false},
      {"[z", "z", false},
      {"ok[", "ok[", false},
  };
  for (auto& c : cases) EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.want) << c.pattern << " ~ " << c.name;
  EXPECT_FALSE(validWildcard("[a-"));
  // The comparison with false is the same as EXPECT_FALSE, so a set whose first member is "]"
  // counts as invalid here.
  EXPECT_TRUE(validWildcard("[]a]") == false);
  EXPECT_TRUE(validWildcard("*?[a-z]"));
  EXPECT_TRUE(hasWildcard("POHODA*"));
  EXPECT_FALSE(hasWildcard("Pohoda.exe"));
}

// There are forty stars before the final "b" and 2000 letters in the name. Trying every way to
// share the name among the stars would never finish, so this test only returns if matching stays
// bounded, whether the final "b" is absent or present.
TEST(Wildcard, ManyStarsStayBounded) {
  std::string pattern(40, '*');
  pattern += "b";
  std::string name(2000, 'a');
  EXPECT_FALSE(wildcardMatch(pattern, name));
  EXPECT_TRUE(wildcardMatch(pattern, name + "b"));
}

}  // namespace
}  // namespace orvik::text
