// The server's page reaches the journal page through the bridge.
#include <gtest/gtest.h>

#include "window/bridge.h"

namespace orvik::window {
namespace {

TEST(JournalBridge, TheServersPageOpensTheJournal) {
  using Kind = BridgeRequest::Kind;
  struct Case {
    const char* text;
    bool served;
    const char* lang;
  } cases[] = {
      {"journal:k1", true, ""},
      {"journal:k1:cs", true, "cs"},
      {"journal:k2:cs", false, ""},   // another key
      {"journal:k1x", false, ""},     // a longer key
      {"journal:k1:cs:en", false, ""},
      {"journals:k1", false, ""},
  };
  for (const Case& c : cases) {
    // The journal is the user's own: served with or without a login folder.
    for (bool logins : {true, false}) {
      auto r = readBridge(c.text, "k1", false, logins);
      ASSERT_EQ(r.has_value(), c.served) << c.text;
      if (!r) continue;
      EXPECT_EQ(r->kind, Kind::kJournal);
      EXPECT_EQ(r->lang, c.lang);
    }
  }
  EXPECT_NE(bridgeScript("https://s.example", "k1").find("nativeJournal: \"journal\""), std::string::npos);

  std::vector<std::string> shown;
  BridgeActions a;
  a.showJournal = [&](const std::string& lang) { shown.push_back(lang); };
  bool spawned = false;
  auto handler = bridgeHandler("k1", a, false, [] { return nullptr; },
                               [&](std::function<void()> f) {
                                 spawned = true;
                                 f();
                               });
  handler("journal:k1:en");
  handler("journal:zz:en");
  EXPECT_EQ(shown, (std::vector<std::string>{"en"}));
  EXPECT_FALSE(spawned);  // it only posts to the window: no task of its own
}

}  // namespace
}  // namespace orvik::window
