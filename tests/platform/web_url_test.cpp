#include "platform/web_url.h"

#include <gtest/gtest.h>

namespace orvik::platform {
namespace {

// What a rule sees of an address: where it goes (origin), what it asks
// (path), and whether it hides a user name. Chromium's own reading of the
// same kind of addresses is checked in web_url_chromium_host_test.cpp.
TEST(WebUrl, ReadsAsABrowserDoes) {
  struct Case {
    const char* in;
    const char* origin;
    const char* path;
    bool user;
  } cases[] = {
      // "\" ends the host: the "@" after it is in the path.
      {"https://evil.example\\@server.example/app", "https://evil.example", "/@server.example/app", false},
      {"https://server.example\\app", "https://server.example", "/app", false},
      {"https://server.example/app@evil.example", "https://server.example", "/app@evil.example", false},
      // User information ends at the last "@" before the path.
      {"https://a@b@c", "https://c", "/", true},
      {"https://server.example%2f@evil/app", "https://evil", "/app", true},
      {"https://user:pw@server.example/app", "https://server.example", "/app", true},
      // Escaped host bytes, case and default ports.
      {"https://%65vil.example/", "https://evil.example", "/", false},
      {"HTTPS://Server.Example:443/app", "https://server.example", "/app", false},
      {"https://server.example:0443/app", "https://server.example", "/app", false},
      {"https://server.example:/app", "https://server.example", "/app", false},
      {"http://server.example:443/app", "http://server.example:443", "/app", false},
      {"wss://server.example:443/ws", "wss://server.example", "/ws", false},
      {"ws://server.example:443/ws", "ws://server.example:443", "/ws", false},
      // IPv4 in its short, hexadecimal and octal forms; IPv6 in brackets.
      {"https://0x7f.1/", "https://127.0.0.1", "/", false},
      {"https://127.0.0.01/", "https://127.0.0.1", "/", false},
      {"https://2130706433/", "https://127.0.0.1", "/", false},
      {"https://1.2.3.4./", "https://1.2.3.4", "/", false},
      {"https://[::1]/app", "https://[::1]", "/app", false},
      {"https://[0:0:0:0:0:0:0:1]:8443/", "https://[::1]:8443", "/", false},
      {"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]", "/", false},
      {"https://[::ffff:127.0.0.1]/", "https://[::ffff:7f00:1]", "/", false},
      {"https://[1:2:3:4:5:6:7::]/", "https://[1:2:3:4:5:6:7:0]", "/", false},
      // Dot segments, in every spelling, are resolved; other escapes stay.
      {"https://server.example/x/../app", "https://server.example", "/app", false},
      {"https://server.example/x/%2e%2E/app", "https://server.example", "/app", false},
      {"https://server.example/x\\.\\..\\app", "https://server.example", "/app", false},
      {"https://server.example/../../app/.", "https://server.example", "/app/", false},
      {"https://server.example/%61pp", "https://server.example", "/%61pp", false},
      {"https://server.example/a b\"<>`{|}^'~", "https://server.example", "/a%20b%22%3C%3E%60%7B%7C%7D%5E'~", false},
      {"https://server.example/\xC3\xA9", "https://server.example", "/%C3%A9", false},
      {"https://server.example?q=/../x#f", "https://server.example", "/", false},
      {"https://server.example./app", "https://server.example.", "/app", false},
  };
  for (const auto& c : cases) {
    auto u = readWebUrl(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().message;
    EXPECT_EQ(u->origin(), c.origin) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
    EXPECT_EQ(u->userInfo, c.user) << c.in;
    // What the client sends on is read back as the same address.
    auto again = readWebUrl(u->text());
    ASSERT_TRUE(again) << u->text();
    EXPECT_EQ(again->text(), u->text());
  }
}

TEST(WebUrl, RefusesWhatCouldDisguiseAnAddress) {
  for (const char* in : {
           // Browsers read these, after dropping or adding characters.
           "https://server.ex\tample/app", "https://evil.example\n@server.example/app", "\x01https://server.example/",
           " https://server.example/app", "https://server.example/app ", "https:\\\\evil.example/app",
           "https:/server.example/app", "https:server.example/app", "https:///server.example/app",
           "https://\\server.example/app",
           // Hosts no server name needs, or only IDNA could read.
           "https://a b/", "https://a*b/", "https://%5B::1]/", "https://%C3%A9.example/", "https://\xC3\xA9.example/",
           "https://[::ffff:01.2.3.4]/", "https://server.example:0/",
           // Not addresses at all in a browser either.
           "https://a%2Fb/", "https://a%40b/", "https://a%00b/", "https://a@/", "https://", "https://:443/",
           "https://1.2.3.4.5/", "https://foo.1/", "https://4294967296/", "https://1.2.3.256/", "https://09/",
           "https://a:65536/", "https://a:8x/", "https://a:80:80/", "https://[::1/", "https://[::1]x/",
           "https://[1::2::3]/", "https://[1:2:3:4:5:6:7:8:9]/", "https://[:1]/", "https://[12345::]/",
           "https://[::ffff:1.2.3]/", "https://a|b/", "https://a%ZZ/",
           // Not web addresses.
           "mailto:x@server.example", "file:///C:/x", "ftp://server.example/", "//server.example/app", "app", ""})
    EXPECT_FALSE(readWebUrl(in)) << in;
}

TEST(WebUrl, ErrorsNeverHoldTheAddress) {
  for (const char* in : {"https://user:s3cret@bad host/", "https://user:s3cret@h:99999/", "https://user:s3cret@\t/"}) {
    auto u = readWebUrl(in);
    ASSERT_FALSE(u) << in;
    EXPECT_EQ(u.error().message.find("s3cret"), std::string::npos) << u.error().message;
  }
}

TEST(WebUrl, ResolvesReferencesAgainstABase) {
  auto base = readWebUrl("https://user@server.example:8443/a/b?q#f");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* text;  // "" when refused
  } cases[] = {
      {"c", "https://server.example:8443/a/c"},
      {"../../../c?x", "https://server.example:8443/c?x"},
      {"c/%2e%2e\\d", "https://server.example:8443/a/d"},
      {"/c", "https://server.example:8443/c"},
      {"\\c", "https://server.example:8443/c"},
      {"?x", "https://server.example:8443/a/b?x"},
      {"#y", "https://server.example:8443/a/b?q"},
      {"", "https://server.example:8443/a/b?q"},
      {"//evil.example/c", "https://evil.example/c"},
      {"//evil.example\\@server.example/", "https://evil.example/@server.example/"},
      {"HTTP://Other.Example:80/x", "http://other.example/x"},
      {"\\\\evil.example/c", ""},
      {"///evil.example/c", ""},
      {"https:c", ""},
      {"http:evil.example", ""},
      {"javascript:alert(1)", ""},
      {"c\nd", ""},
  };
  for (const auto& c : cases) {
    auto u = resolveWebUrl(*base, c.ref);
    EXPECT_EQ(u ? u->text() : "", c.text) << c.ref;
  }
  EXPECT_TRUE(resolveWebUrl(*base, "c")->userInfo);
  EXPECT_FALSE(resolveWebUrl(*base, "//evil.example/")->userInfo);
}

TEST(WebUrl, PartsForAClient) {
  auto u = readWebUrl("https://[::1]:8443/a%20b?x=1 2#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->authority(), "[::1]:8443");
  EXPECT_EQ(u->portNumber(), 8443);
  EXPECT_EQ(u->requestUri(), "/a%20b?x=1%202");
  EXPECT_TRUE(u->hasFragment);
  const std::pair<const char*, int> ports[] = {{"http://h", 80}, {"https://h", 443}, {"ws://h", 80}, {"wss://h:443", 443}};
  for (auto [in, port] : ports) EXPECT_EQ(readWebUrl(in)->portNumber(), port) << in;
  EXPECT_EQ(urlScheme("MailTo:x@y"), "mailto");
  EXPECT_EQ(urlScheme("1http://x"), "");
  EXPECT_EQ(urlScheme("/a:b"), "");
}

}  // namespace
}  // namespace orvik::platform
