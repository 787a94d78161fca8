// A login file written by another user, in the host stand-in's protected form.
#include <gtest/gtest.h>
#include <unistd.h>

#include "identity/p256.h"
#include "identity/temp_dir.h"
#include "logins/login_keys.h"
#include "logins/login_store.h"
#include "platform/fs.h"
#include "support/log_capture.h"

namespace orvik::logins {
namespace {

std::string protectedFor(std::uint32_t uid, const std::string& clear) {
  const std::string marker("orvik-dp1\0", 10);
  std::string owner;
  for (int i = 0; i < 4; ++i) owner += static_cast<char>((uid >> (8 * i)) & 0xFF);
  return marker + owner + sha256(marker + owner + clear) + clear;
}

TEST(LoginStoreHost, FileOfAnotherUserLoadsAsNoLoginAndIsLogged) {
  testing::TempDir dir;
  testing_support::LogCapture logs;
  Login other;
  other.user = "other";
  other.password = "secret-marker";
  const std::string json = encodeLogin(other);
  // The form itself is right: under our own uid it loads.
  ASSERT_TRUE(platform::writePrivateFile(loginFile(dir.str(), "omega"), protectedFor(::getuid(), json)));
  EXPECT_EQ(loadLogin(dir.str(), "omega").user, "other");
  ASSERT_TRUE(platform::writePrivateFile(loginFile(dir.str(), "omega"), protectedFor(::getuid() + 1, json)));
  EXPECT_FALSE(loadLogin(dir.str(), "omega").kept());
  EXPECT_TRUE(logs.contains("login omega-login.dat: cannot be decrypted (Windows' password reset by an "
                            "administrator?): unprotect: the data was protected for another user"));
}

}  // namespace
}  // namespace orvik::logins
