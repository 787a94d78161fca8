#include "platform/data_protection.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

TEST(DataProtection, RoundTripAndRefusals) {
  for (std::string clear : {std::string("secret \0 bytes", 14), std::string(5000, 'k')}) {
    auto sealed = platform::protect(clear);
    ASSERT_TRUE(sealed) << sealed.error().message;
#ifdef _WIN32
    // The host stand-in keeps only the form, not the secrecy.
    EXPECT_EQ(sealed->find(clear), std::string::npos);
#endif
    auto back = platform::unprotect(*sealed);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, clear);
    std::string damaged = *sealed;
    damaged[damaged.size() - 1] ^= 0x01;
    EXPECT_FALSE(platform::unprotect(damaged));
    EXPECT_FALSE(platform::unprotect(sealed->substr(0, sealed->size() - 1)));
  }
  // An empty input: Wine refuses it, a round trip is fine; nothing breaks.
  if (auto empty = platform::protect("")) {
    auto back = platform::unprotect(*empty);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->empty());
  }
  EXPECT_FALSE(platform::unprotect(""));
  EXPECT_FALSE(platform::unprotect("plain text that was never protected"));
}

}  // namespace
}  // namespace orvik
