/*
 * Tests the two URL checks of the window. allowedPage decides whether a URL may be shown, given
 * the server origin and whether the user started the navigation. openableOutside decides whether a
 * link may be handed to the system browser. Server pages must be /app or below on the same origin,
 * compared after the origin is normalised: host case, default port, dot segments, escaped host
 * letters. about:blank and data: pass only when the user did not start the navigation.
 * Credentials, stray whitespace, slash tricks and other schemes are refused.
 */
#include "window/pages.h"

#include <gtest/gtest.h>

namespace orvik::window {
namespace {

TEST(WindowPages, AllowedPages) {
  const std::string origin = "https://srv.example";
  struct Case {
    const char* url;
    bool user;
    bool want;
  } cases[] = {
      {"https://srv.example/app", false, true},
      {"https://srv.example/app", true, true},
      {"https://srv.example/app/enter", true, true},
      {"https://srv.example/app?x=1", false, true},
      {"https://srv.example/app#top", false, true},
      {"HTTPS://srv.example/app", false, true},  // the scheme has no case
      {"https://srv.example/app/", false, false},
      {"https://srv.example/apps", false, false},
      {"https://srv.example/%61pp", false, false},  // escaped path compared as written
      {"https://srv.example/", false, false},
      {"https://srv.example", false, false},
      // Compared as origins, as the view compares them.
      {"https://SRV.example/app", false, true},
      {"https://srv.example:443/app", false, true},
      {"https://srv.example/x/../app", false, true},
      {"https://srv.example:8443/app", false, false},
      {"http://srv.example/app", false, false},
      {"https://other.example/app", true, false},
      {"https://srv.example.evil/app", false, false},
      {"https://srv.example@evil.example/app", false, false},
      {"https://srv.example/app\n", false, false},
      {"about:blank", false, true},
      {"about:blank", true, false},
      {"about:blank#x", false, false},
      {"data:text/html,hi", false, true},
      {"data:text/html,hi", true, false},
      {"javascript:alert(1)", false, false},
      {"", false, false},
  };
  // The third argument marks a navigation the user started. It matters only for about:blank and
  // data:, as the table shows.
  for (const auto& c : cases) EXPECT_EQ(allowedPage(c.url, origin, c.user), c.want) << c.url << " user " << c.user;

  // A loopback origin with an explicit port must match that port exactly.
  EXPECT_TRUE(allowedPage("http://127.0.0.1:8765/app", "http://127.0.0.1:8765", false));
  EXPECT_FALSE(allowedPage("http://127.0.0.1:8766/app", "http://127.0.0.1:8765", false));
  // With an empty origin, no http(s) page passes, yet about:blank still does.
  EXPECT_FALSE(allowedPage("https://srv.example/app", "", false));  // no origin: nothing of a server
  EXPECT_TRUE(allowedPage("about:blank", "", false));
}

// Spellings that put another host, or a disguise, in front of the server's
// name: the view would go elsewhere, or the text is not what the view reads.
TEST(WindowPages, HostileAddressesAreRefused) {
  const std::string origin = "https://server.example";
  for (const char* url : {
           "https://evil.example\\@server.example/app",
           "https://evil.example\\server.example/app",
           "https://evil.example%5C@server.example/app",
           "https://server.example%2f@evil.example/app",
           "https://server.example@evil.example/app",
           "https://a@server.example@evil.example/app",
           "https://user@server.example/app",
           "https://%65vil.example/app",
           "https:\\\\evil.example/app",
           "https:\\\\server.example/app",
           "https:/server.example/app",
           "https:server.example/app",
           "https:///server.example/app",
           "https://server.ex\tample/app",
           "https://evil.example\n@server.example/app",
           " https://server.example/app",
           "https://server.example/app ",
           "https://server.example./app",
           "https://server.example\\app\\..\\..\\evil",
           "https://server.example/app/..",
           "wss://server.example/app",
       })
    EXPECT_FALSE(allowedPage(url, origin, false)) << url;
  // The host ends at "\", as in the view: the path is the server's.
  EXPECT_TRUE(allowedPage("https://server.example\\app", origin, false));
  // An escaped letter in the host is decoded before comparing, unlike in the path (see %61pp
  // above).
  EXPECT_TRUE(allowedPage("https://%73erver.example/app", origin, false));
  EXPECT_TRUE(allowedPage("http://0x7f.1:8765/app", "http://127.0.0.1:8765", false));
  // An origin given with a path matches nothing.
  EXPECT_FALSE(allowedPage("https://server.example/app", "https://server.example/app", false));
  // An origin whose own text hides another host is likewise refused.
  EXPECT_FALSE(allowedPage("https://server.example/app", "https://evil.example\\@server.example", false));
}

TEST(WindowPages, OnlyWebAndMailLinksGoOutside) {
  // Only http, https and mailto pass, with the scheme case-insensitive. Control characters,
  // backslash-style authorities and an escaped slash in the host are refused.
  for (const char* url : {"https://a.example/x", "http://a.example", "mailto:x@a.example", "HTTPS://a.example"})
    EXPECT_TRUE(openableOutside(url)) << url;
  for (const char* url : {"file:///C:/Windows/System32/calc.exe", "ms-settings:apps", "javascript:1", "about:blank",
                          "", "https://a.example/\x01", "https:\\\\a.example/x", "https://a%2Fb.example/"})
    EXPECT_FALSE(openableOutside(url)) << url;
}

}  // namespace
}  // namespace orvik::window
