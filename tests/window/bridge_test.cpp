/*
 * Tests the text bridge through which a page asks the window to act. readBridge parses
 * "kind:key:fields" strings into a BridgeRequest, or nothing, according to the key and two
 * switches. bridgeHandler sends the parsed requests to BridgeActions: autostart runs at once,
 * while login and Flexi requests go to the spawn callback as tasks. newBridgeKey makes the keys,
 * and bridgeScript writes the origin and key into the page's script as escaped string literals.
 */
#include "window/bridge.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/log_capture.h"

namespace orvik::window {
namespace {

using Kind = BridgeRequest::Kind;
// K has the 32-character lower-case hex shape that newBridgeKey produces. Every case below passes
// it as the expected key, so only a text carrying exactly K is accepted.
const std::string K = "0123456789abcdef0123456789abcdef";

// Expected result for login, nologin and logout texts: the table maps them to the modes "login",
// "none" and "".
BridgeRequest login(std::string mode, std::string product, std::string lang) {
  BridgeRequest r;
  r.kind = Kind::kLogin;
  r.mode = std::move(mode);
  r.product = std::move(product);
  r.lang = std::move(lang);
  return r;
}

// Expected result for flexi, onixapi, mrp and mrpapi. Everything after the language stays in text,
// colons included, so URLs with ports and JSON survive.
BridgeRequest setup(Kind kind, std::string lang, std::string text) {
  BridgeRequest r;
  r.kind = kind;
  r.lang = std::move(lang);
  r.text = std::move(text);
  return r;
}

BridgeRequest autostart(bool on) {
  BridgeRequest r;
  r.kind = Kind::kAutostart;
  r.on = on;
  return r;
}

// After the product, the rest of a login text is the language: "logout:K:onixapi:cs:x" yields lang
// "cs:x". Unknown or upper-case products, a key one digit longer and unknown kinds all give
// nullopt.
TEST(WindowBridge, RulesInOrder) {
  struct Case {
    std::string text;
    std::optional<BridgeRequest> want;
  } cases[] = {
      {"autostart:" + K + ":on", autostart(true)},
      {"autostart:" + K + ":off", autostart(false)},
      {"autostart:" + K + ":ON", std::nullopt},
      {"autostart:" + K, std::nullopt},
      {"flexi:" + K + ":en:https://flexi.example:5434/c/firma", setup(Kind::kFlexi, "en", "https://flexi.example:5434/c/firma")},
      {"onixapi:" + K + ":cs:https://onix.example/api", setup(Kind::kONIXAPI, "cs", "https://onix.example/api")},
      {"mrp:" + K + ":sk:{\"server\":\"a:1\"}", setup(Kind::kMRP, "sk", "{\"server\":\"a:1\"}")},
      {"mrpapi:" + K + ":en:{}", setup(Kind::kMRPAPI, "en", "{}")},
      {"flexi:" + K + ":en", setup(Kind::kFlexi, "en", "")},
      {"login:" + K, login("login", "", "")},
      {"login:" + K + ":pamica:cs", login("login", "pamica", "cs")},
      {"nologin:" + K + ":mrp:en", login("none", "mrp", "en")},
      {"logout:" + K + ":kros:sk", login("", "kros", "sk")},
      {"logout:" + K + ":onixapi:cs:x", login("", "onixapi", "cs:x")},
      {"login:" + K + ":notepad:cs", std::nullopt},
      {"login:" + K + ":POHODA:cs", std::nullopt},
      {"login:" + K.substr(1) + "0:pohoda:cs", std::nullopt},  // wrong key
      {"login:" + K + "0", std::nullopt},
      {"login:", std::nullopt},
      {"login", std::nullopt},
      {"flexi:wrong:en:https://x", std::nullopt},
      {"hello:" + K, std::nullopt},
      {"", std::nullopt},
  };
  // The last two arguments allow autostart and logins; both are on for the table.
  for (const auto& c : cases) EXPECT_EQ(readBridge(c.text, K, true, true), c.want) << c.text;

  // Without autostart settings or a login folder those requests are ignored.
  EXPECT_EQ(readBridge("autostart:" + K + ":on", K, false, true), std::nullopt);
  // With logins off, Flexi setup and login requests are refused, but autostart still passes.
  EXPECT_EQ(readBridge("flexi:" + K + ":en:https://x", K, true, false), std::nullopt);
  EXPECT_EQ(readBridge("login:" + K, K, true, false), std::nullopt);
  EXPECT_EQ(readBridge("autostart:" + K + ":on", K, true, false), autostart(true));
}

TEST(WindowBridge, HandlerHandsRequestsOnAndLogsNoKey) {
  testing_support::LogCapture log;
  std::vector<std::string> seen;
  std::vector<std::function<void()>> spawned;
  // Only setAutostart and login are replaced; the other actions keep what pendingBridgeActions
  // gives.
  BridgeActions a = pendingBridgeActions();
  a.setAutostart = [&](bool on) { seen.push_back(on ? "autostart on" : "autostart off"); };
  a.login = [&](const std::string& mode, const std::string& product, const std::string& lang, void* w) {
    seen.push_back("login " + mode + " " + product + " " + lang + (w == &seen ? " window" : ""));
  };
  // The window getter returns &seen, so the login action can tell it received that pointer.
  // Spawned tasks are held back so the test can see what ran synchronously.
  auto handler = bridgeHandler(K, a, true, [&]() -> void* { return &seen; },
                               [&](std::function<void()> f) { spawned.push_back(std::move(f)); });
  handler("autostart:" + K + ":off");  // directly
  handler("nologin:" + K + ":pohoda:cs");
  handler("login:bad:pohoda:cs");
  handler("flexi:" + K + ":en:https://flexi.example:5434");
  // The text with a bad key spawns nothing.
  ASSERT_EQ(spawned.size(), 2u);  // the login and the Flexi sign-in, each on a task of its own
  EXPECT_EQ(seen, std::vector<std::string>{"autostart off"});
  for (auto& f : spawned) f();
  EXPECT_EQ(seen, (std::vector<std::string>{"autostart off", "login none pohoda cs window"}));
  std::string all;
  for (auto& l : log.lines()) all += l;
  EXPECT_NE(all.find("flexi request"), std::string::npos);
  // Neither the key nor the rejected text reaches the log.
  EXPECT_EQ(all.find(K), std::string::npos);
  EXPECT_EQ(all.find("bad"), std::string::npos);
}

TEST(WindowBridge, KeyIsFreshHex) {
  std::string a = newBridgeKey(), b = newBridgeKey();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(WindowBridge, LiteralsCannotBeLeft) {
  std::string script = bridgeScript("https://a\"b", "k'</script>");
  EXPECT_NE(script.find(R"(var origin = "https://a\"b", key = "k'\u003c/script\u003e";)"), std::string::npos);
}

}  // namespace
}  // namespace orvik::window
