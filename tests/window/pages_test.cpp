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
      {"https://SRV.example/app", false, false},
      {"https://srv.example:443/app", false, false},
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
  for (const auto& c : cases) EXPECT_EQ(allowedPage(c.url, origin, c.user), c.want) << c.url << " user " << c.user;

  EXPECT_TRUE(allowedPage("http://127.0.0.1:8765/app", "http://127.0.0.1:8765", false));
  EXPECT_FALSE(allowedPage("http://127.0.0.1:8766/app", "http://127.0.0.1:8765", false));
  EXPECT_FALSE(allowedPage("https://srv.example/app", "", false));  // no origin: nothing of a server
  EXPECT_TRUE(allowedPage("about:blank", "", false));
}

TEST(WindowPages, OnlyWebAndMailLinksGoOutside) {
  for (const char* url : {"https://a.example/x", "http://a.example", "mailto:x@a.example", "HTTPS://a.example"})
    EXPECT_TRUE(openableOutside(url)) << url;
  for (const char* url : {"file:///C:/Windows/System32/calc.exe", "ms-settings:apps", "javascript:1", "about:blank",
                          "", "https://a.example/\x01"})
    EXPECT_FALSE(openableOutside(url)) << url;
}

}  // namespace
}  // namespace orvik::window
