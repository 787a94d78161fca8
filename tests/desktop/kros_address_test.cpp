// The address rules of the KROS account sign-in: which page gets the kept
// account (only the desktop sign-in of the account service, returning to a
// port on this computer), when the browser is back in the program, and which
// other pages of the service need the user.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "desktop/kros_address.h"

namespace orvik::desk {
namespace {

// Escapes a query value as the account service writes its ReturnUrl.
std::string krosEscaped(const std::string& s) {
  // Upper-case digits, so a space becomes "%20" and ':' becomes "%3A", the form the cases are
  // compared in.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Each byte is taken as unsigned char, so the bytes of a UTF-8 letter stay non-negative for
  // std::isalnum and their high nibble indexes hex within 0..15.
  for (unsigned char c : s) {
    // Letters, digits and "-._~" stay as they are; every other byte, "/" and "%" included, becomes
    // "%" and two hex digits.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first: ':' is 0x3A, so '3' and then 'A'.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string krosReturnUrl(const std::string& redirect, const std::string& client = "Kros.Desktop",
                      const std::string& path = "/connect/authorize/callback") {
  return path + "?client_id=" + krosEscaped(client) + "&redirect_uri=" + krosEscaped(redirect) +
         "&response_type=code&scope=openid%20offline_access";
}

// The default origin calls krosSignInHost on each call; cases pass another path or origin to build
// pages that must be refused.
std::string krosLoginAddress(const std::string& back, const std::string& path = "/Account/Login",
                 const std::string& origin = "https://" + krosSignInHost()) {
  return origin + path + "?ReturnUrl=" + krosEscaped(back);
}

// Each case gives an address, whether loginRedirect takes it, and the host with port and the path
// its redirect must report; refused cases leave those two empty.
TEST(KrosAddress, OnlyTheDesktopSignInPageReturningHereIsASignInPage) {
  const std::string host = krosSignInHost();
  const std::string here = "http://localhost:5123/signin";
  struct Case {
    std::string address;
    bool ok;
    std::string redirectHost, redirectPath;
  };
  const Case cases[] = {
      {krosLoginAddress(krosReturnUrl(here)), true, "localhost:5123", "/signin"},
      {"  " + krosLoginAddress(krosReturnUrl(here)) + "\n", true, "localhost:5123", "/signin"},
      {krosLoginAddress(krosReturnUrl(here), "/Account/Login/"), true, "localhost:5123", "/signin"},
      {krosLoginAddress(krosReturnUrl(here), "/account/LOGIN"), true, "localhost:5123", "/signin"},
      {krosLoginAddress(krosReturnUrl("http://127.0.0.1:80/")), true, "127.0.0.1:80", "/"},
      {krosLoginAddress(krosReturnUrl(here), "/Account/Login", "https://" + std::string(1, char(std::toupper(host[0]))) +
                                                   host.substr(1)),
       true, "localhost:5123", "/signin"},
      // The path, with at most one trailing "/".
      {krosLoginAddress(krosReturnUrl(here), "/Account/Login//"), false, "", ""},
      {krosLoginAddress(krosReturnUrl(here), "/Account/Logout"), false, "", ""},
      {krosLoginAddress(krosReturnUrl(here), "/Account/Login/x"), false, "", ""},
      // Scheme, host and port of the page itself.
      {krosLoginAddress(krosReturnUrl(here), "/Account/Login", "http://" + host), false, "", ""},
      {krosLoginAddress(krosReturnUrl(here), "/Account/Login", "https://" + host + ":443"), false, "", ""},
      {krosLoginAddress(krosReturnUrl(here), "/Account/Login", "https://" + host + ".example.com"), false, "", ""},
      {krosLoginAddress(krosReturnUrl(here), "/Account/Login", "https://evil.example.com"), false, "", ""},
      // The return address: relative, to the authorize callback, of the desktop client.
      {krosLoginAddress("https://evil.example.com" + krosReturnUrl(here)), false, "", ""},
      {krosLoginAddress("//evil.example.com" + krosReturnUrl(here)), false, "", ""},
      {krosLoginAddress(krosReturnUrl(here, "Kros.Desktop", "/connect/authorize")), false, "", ""},
      {krosLoginAddress(krosReturnUrl(here, "kros.desktop")), false, "", ""},
      {krosLoginAddress(krosReturnUrl(here, "Kros.Web")), false, "", ""},
      {krosLoginAddress("/connect/authorize/callback?redirect_uri=" + krosEscaped(here)), false, "", ""},
      {"https://" + host + "/Account/Login", false, "", ""},
      // The redirect: plain http to a port of this computer.
      {krosLoginAddress(krosReturnUrl("https://localhost:5123/signin")), false, "", ""},
      {krosLoginAddress(krosReturnUrl("http://example.com:5123/signin")), false, "", ""},
      {krosLoginAddress(krosReturnUrl("http://localhost.example.com:5123/signin")), false, "", ""},
      {krosLoginAddress(krosReturnUrl("http://localhost/signin")), false, "", ""},
      {krosLoginAddress(krosReturnUrl("http://localhost:abc/signin")), false, "", ""},
      {krosLoginAddress(krosReturnUrl("http://localhost:5123/%zz")), false, "", ""},
  };
  for (const auto& c : cases) {
    auto r = loginRedirect(c.address);
    // ASSERT stops at the first row whose acceptance differs and prints its address; host and path
    // are compared only for accepted rows, since r is empty otherwise.
    ASSERT_EQ(r.has_value(), c.ok) << c.address;
    if (!r) continue;
    EXPECT_EQ(r->host, c.redirectHost) << c.address;
    EXPECT_EQ(r->path, c.redirectPath) << c.address;
  }
  // The first ReturnUrl and the first client id count.
  EXPECT_TRUE(loginRedirect(krosLoginAddress(krosReturnUrl(here)) + "&ReturnUrl=" + krosEscaped("/x")));
  // Only the first ReturnUrl counts, so "/x" placed before a valid callback is refused.
  EXPECT_FALSE(loginRedirect("https://" + host + "/Account/Login?ReturnUrl=" + krosEscaped("/x") +
                             "&ReturnUrl=" + krosEscaped(krosReturnUrl(here))));
  // The first client_id is "Other", so the right one after it does not help.
  EXPECT_FALSE(loginRedirect(krosLoginAddress("/connect/authorize/callback?client_id=Other&client_id=Kros.Desktop&redirect_uri=" +
                                  krosEscaped(here))));
  // The host is the one asked for.
  EXPECT_TRUE(loginRedirect(krosLoginAddress(krosReturnUrl(here), "/Account/Login", "https://id.example.org"), "id.example.org"));
}

TEST(KrosAddress, BackInTheProgramOnlyAtItsReturnAddressWithACode) {
  // The parsed return address that backInProgram compares each visited address against.
  auto redirect = readKrosUrl("http://localhost:5123/signin");
  ASSERT_TRUE(redirect);
  const std::pair<std::string, bool> cases[] = {
      {"http://localhost:5123/signin?code=abc&state=1", true},
      {" http://localhost:5123/SignIn?state=1&code=abc ", true},
      {"http://localhost:5123/signin?code=a&code=", true},
      {"http://localhost:5123/signin?code=&code=a", false},
      {"http://localhost:5123/signin?code=", false},
      {"http://localhost:5123/signin?error=access_denied", false},
      {"http://localhost:5123/signin", false},
      {"http://localhost:5123/other?code=abc", false},
      {"http://localhost:5124/signin?code=abc", false},
      {"http://127.0.0.1:5123/signin?code=abc", false},
      {"https://localhost:5123/signin?code=abc", false},
  };
  for (const auto& [address, back] : cases) EXPECT_EQ(backInProgram(address, *redirect), back) << address;
}

TEST(KrosAddress, AddressBarAndOtherPagesOfTheService) {
  const std::string host = krosSignInHost();
  // The bar may show the address without its scheme.
  EXPECT_TRUE(barShowsSignIn(host + "/Account/Login?ReturnUrl=x"));
  EXPECT_TRUE(barShowsSignIn("https://" + host + "/account/login"));
  EXPECT_FALSE(barShowsSignIn(host + "/Account/Register"));
  // The host appearing only inside the path is not the sign-in page.
  EXPECT_FALSE(barShowsSignIn("evil.example.com/" + host + "/account/login"));

  // For the service's own pages the answer is the path, lower-cased and without its query, the
  // login page included; the authorize endpoint and other hosts give nothing.
  EXPECT_EQ(krosOtherPath("https://" + host + "/Account/TwoFactor?x=1"), "/account/twofactor");
  EXPECT_EQ(krosOtherPath("https://" + host + "/Account/Login?ReturnUrl=x"), "/account/login");
  EXPECT_FALSE(krosOtherPath("https://" + host + "/connect/authorize?x=1"));
  EXPECT_FALSE(krosOtherPath("https://evil.example.com/Account/TwoFactor"));
}

}  // namespace
}  // namespace orvik::desk
