// Our reading of web addresses against headless Chromium's own (`new URL`):
// every address we accept must go where Chromium goes (host, port, path, a
// user name or not), and every address we refuse is refused by Chromium too
// or is on the list of spellings refused on purpose.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/web_url.h"
#include "identity/temp_dir.h"
#include "support/headless_chromium.h"

namespace orvik::platform {
namespace {

using json = nlohmann::json;
using testing_support::chromiumBinary;
using testing_support::commandOutput;
using testing_support::headlessChromium;

// Chromium's reading of each [address, base] pair ("" base: none): an object
// with the URL's parts, or null where `new URL` throws. Everything but
// printable ASCII travels as \u escapes, so neither the page nor the dumped
// document changes a byte of it.
std::vector<json> chromiumReads(const std::vector<std::pair<std::string, std::string>>& pairs) {
  json input = json::array();
  for (const auto& [url, base] : pairs) input.push_back(json::array({url, base}));
  std::string data = input.dump(-1, ' ', true);
  for (size_t p; (p = data.find('<')) != std::string::npos;) data.replace(p, 1, "\\u003c");
  testing::TempDir profile;
  std::string page = profile.file("urls.html");
  std::ofstream(page) << "<!DOCTYPE html><html><body><pre id=\"out\"></pre><script>var cases = " << data
                      << ";var out = cases.map(function (c) { try {"
                         " var u = c[1] === '' ? new URL(c[0]) : new URL(c[0], c[1]);"
                         " return {protocol: u.protocol, hostname: u.hostname, port: u.port, pathname: u.pathname,"
                         " username: u.username, password: u.password, search: u.search}; }"
                         " catch (e) { return null; } });"
                         "document.getElementById('out').textContent = JSON.stringify(out).replace(/[^ -~]|[&<>]/g,"
                         " function (c) { return '\\\\u' + ('000' + c.charCodeAt(0).toString(16)).slice(-4); });"
                         "</script></body></html>";
  std::string dom = commandOutput(headlessChromium(profile.str()) + "--dump-dom file://" + page + " 2>/dev/null");
  size_t b = dom.find("<pre id=\"out\">");
  size_t e = dom.find("</pre>", b);
  if (b == std::string::npos || e == std::string::npos) return {};
  json out = json::parse(dom.substr(b + 14, e - b - 14), nullptr, false);
  if (!out.is_array() || out.size() != pairs.size()) return {};
  return out.get<std::vector<json>>();
}

// The text between "//" and the last "@" of the authority.
std::string credentials(std::string_view url) {
  size_t start = url.find("//");
  if (start == std::string_view::npos) return "";
  std::string_view auth = url.substr(start + 2);
  auth = auth.substr(0, auth.find_first_of("/\\?#"));
  size_t at = auth.rfind('@');
  return at == std::string_view::npos ? "" : std::string(auth.substr(0, at));
}

enum class Reading {
  kSame,        // we read it, as Chromium does
  kBothRefuse,  // neither reads it
  kOnlyWe,      // Chromium reads it; we refuse it on purpose
};

struct Case {
  std::string url;
  Reading want;
  std::string base = "";
};

void compare(const Case& c, const Result<WebUrl>& ours, const json& theirs) {
  SCOPED_TRACE(c.url + (c.base.empty() ? "" : " against " + c.base));
  switch (c.want) {
    case Reading::kBothRefuse:
      EXPECT_FALSE(ours) << "we read " << ours->text();
      EXPECT_TRUE(theirs.is_null()) << "Chromium reads " << theirs.dump();
      return;
    case Reading::kOnlyWe:
      EXPECT_FALSE(ours) << "we read " << ours->text();
      EXPECT_FALSE(theirs.is_null()) << "Chromium refuses it too: not a deliberate refusal";
      return;
    case Reading::kSame:
      break;
  }
  ASSERT_TRUE(ours) << ours.error().message;
  ASSERT_FALSE(theirs.is_null()) << "Chromium refuses it";
  EXPECT_EQ(ours->scheme + ":", theirs["protocol"]);
  EXPECT_EQ(ours->hostText(), theirs["hostname"]);
  EXPECT_EQ(ours->port, theirs["port"]);
  EXPECT_EQ(ours->path, theirs["pathname"]);
  EXPECT_EQ(ours->hasQuery && !ours->query.empty() ? "?" + ours->query : "", theirs["search"]);
  bool theirUser = theirs["username"] != "" || theirs["password"] != "";
  if (ours->userInfo != theirUser) {
    // "@host" and ":@host" name no user in Chromium; we still see the "@".
    EXPECT_TRUE(ours->userInfo);
    std::string cred = credentials(c.url);
    EXPECT_TRUE(cred.empty() || cred == ":") << cred;
  }
}

TEST(WebUrlBrowser, ReadsAddressesAsChromiumDoes) {
  if (!chromiumBinary()) GTEST_SKIP() << "chromium is not installed";
  using R = Reading;
  const std::string base = "https://user@server.example:8443/a/b?q#f";
  const std::vector<Case> cases = {
      // Where the host ends, and which "@" ends the user information.
      {"https://evil.example\\@server.example/app", R::kSame},
      {"https://server.example\\app", R::kSame},
      {"https://server.example/app@evil.example", R::kSame},
      {"https://server.example%2f@evil/app", R::kSame},
      {"https://a@b@c", R::kSame},
      {"https://user:pass@server.example/app", R::kSame},
      {"https://user:pa:ss@server.example/app", R::kSame},
      {"https://@server.example/app", R::kSame},
      {"https://:@server.example/app", R::kSame},
      {"https://:pw@server.example/app", R::kSame},
      {"https://server.example?next=https://evil.example/#x", R::kSame},
      {"https://server.example#@evil.example", R::kSame},
      // Hosts: escapes, case, trailing dots, names.
      {"https://%65vil.example/app", R::kSame},
      {"https://SERVER.EXAMPLE%2Eevil/", R::kSame},
      {"HTTPS://Server.Example:443/app", R::kSame},
      {"https://server.example./app", R::kSame},
      {"https://under_score-and-dash.example/", R::kSame},
      {"https://xn--bcher-kva.example/", R::kSame},
      {"https://0x1g/", R::kSame},
      {"https://1a/", R::kSame},
      {"https://1.2.3.4../", R::kSame},
      // Ports.
      {"https://server.example:443/app", R::kSame},
      {"https://server.example:0443/app", R::kSame},
      {"https://server.example:/app", R::kSame},
      {"https://server.example:65535/app", R::kSame},
      {"http://server.example:80/app", R::kSame},
      {"http://server.example:443/app", R::kSame},
      {"ws://server.example:80/ws", R::kSame},
      {"ws://server.example:443/ws", R::kSame},
      {"wss://server.example:443/ws", R::kSame},
      {"wss://server.example:80/ws", R::kSame},
      // IPv4 in every browser form; IPv6.
      {"https://0x7f.1/", R::kSame},
      {"https://127.0.0.01/", R::kSame},
      {"https://0x7f000001/", R::kSame},
      {"https://017700000001/", R::kSame},
      {"https://1.2.3/", R::kSame},
      {"https://0/", R::kSame},
      {"https://0x/", R::kSame},
      {"https://1.2.3.4./", R::kSame},
      {"https://[::1]/app", R::kSame},
      {"https://[::1]:8443/app", R::kSame},
      {"https://[0:0:0:0:0:0:0:1]/", R::kSame},
      {"https://[2001:DB8:0:0:1:0:0:1]/", R::kSame},
      {"https://[1:0:0:2:0:0:0:3]/", R::kSame},
      {"https://[::ffff:127.0.0.1]/", R::kSame},
      {"https://[::1.2.3.4]/", R::kSame},
      {"https://[::]/", R::kSame},
      {"https://[1:2:3:4:5:6:7::]/", R::kSame},
      // Paths.
      {"https://server.example", R::kSame},
      {"https://server.example/x/../app", R::kSame},
      {"https://server.example/x/%2e%2E/app", R::kSame},
      {"https://server.example/x/.%2e/app", R::kSame},
      {"https://server.example/x\\..\\app", R::kSame},
      {"https://server.example/./app", R::kSame},
      {"https://server.example/app/.", R::kSame},
      {"https://server.example/../..", R::kSame},
      {"https://server.example//app", R::kSame},
      {"https://server.example/%61pp", R::kSame},
      {"https://server.example/%2e%2e.json", R::kSame},
      {"https://server.example/a b\"<>`{|}^'~!$%&()*+,;=:@[]", R::kSame},
      {"https://server.example/\xC3\xA9", R::kSame},
      {"https://server.example/?a b\"'<>`{|}^~%41\xC3\xA9=/../", R::kSame},
      // Neither reads these.
      {"https://", R::kBothRefuse},
      {"https://:443/", R::kBothRefuse},
      {"https://a@/", R::kBothRefuse},
      {"https://a%2Fb/", R::kBothRefuse},
      {"https://a%40b/", R::kBothRefuse},
      {"https://a%00b/", R::kBothRefuse},
      {"https://a%ZZ/", R::kBothRefuse},
      {"https://a%/", R::kBothRefuse},
      {"https://a<b/", R::kBothRefuse},
      {"https://a^b/", R::kBothRefuse},
      {"https://a|b/", R::kBothRefuse},
      {"https://a[b/", R::kBothRefuse},
      {"https://1.2.3.4.5/", R::kBothRefuse},
      {"https://foo.1/", R::kBothRefuse},
      {"https://4294967296/", R::kBothRefuse},
      {"https://1.2.3.256/", R::kBothRefuse},
      {"https://a.0x/", R::kBothRefuse},
      {"https://09/", R::kBothRefuse},
      {"https://.1/", R::kBothRefuse},
      {"https://a:65536/", R::kBothRefuse},
      {"https://a:8x/", R::kBothRefuse},
      {"https://a:80:80/", R::kBothRefuse},
      {"https://[::1/", R::kBothRefuse},
      {"https://[::1]x/", R::kBothRefuse},
      {"https://[1::2::3]/", R::kBothRefuse},
      {"https://[1:2:3:4:5:6:7:8:9]/", R::kBothRefuse},
      {"https://[:1]/", R::kBothRefuse},
      {"https://[1:]/", R::kBothRefuse},
      {"https://[12345::]/", R::kBothRefuse},
      {"https://[::ffff:1.2.3]/", R::kBothRefuse},
      {"server.example/app", R::kBothRefuse},
      // Chromium reads these after dropping tabs, newlines and controls, or
      // with other slashes than "//": spellings only a disguise needs.
      {"https:\\\\evil.example/app", R::kOnlyWe},
      {"https:/server.example/app", R::kOnlyWe},
      {"https:server.example/app", R::kOnlyWe},
      {"https:///server.example/app", R::kOnlyWe},
      {"https://\\server.example/app", R::kOnlyWe},
      {"https://server.ex\tample/app", R::kOnlyWe},
      {"https://server.example/a\npp", R::kOnlyWe},
      {"https://evil.example\r\n@server.example/app", R::kOnlyWe},
      {"\x01https://server.example/app", R::kOnlyWe},
      {" https://server.example/app", R::kOnlyWe},
      {"https://server.example/app ", R::kOnlyWe},
      // Hosts Chromium escapes or maps (IDNA), and a lax IPv4-in-IPv6.
      {"https://a b/", R::kOnlyWe},
      {"https://a*b/", R::kOnlyWe},
      {"https://a!b/", R::kOnlyWe},
      {"https://a{b/", R::kOnlyWe},
      {"https://%5B::1]/", R::kOnlyWe},
      {"https://%C3%A9.example/", R::kOnlyWe},
      {"https://\xC3\xA9.example/", R::kOnlyWe},
      {"https://[::ffff:01.2.3.4]/", R::kOnlyWe},
      {"https://server.example:0/", R::kOnlyWe},
      // References against a base (redirects, links).
      {"c", R::kSame, base},
      {"../../../c?x", R::kSame, base},
      {"c/%2e%2e\\d", R::kSame, base},
      {"/c", R::kSame, base},
      {"\\c", R::kSame, base},
      {"?x", R::kSame, base},
      {"#y", R::kSame, base},
      {"", R::kSame, base},
      {"//evil.example/c", R::kSame, base},
      {"//evil.example\\@server.example/", R::kSame, base},
      {"HTTP://Other.Example:80/x", R::kSame, base},
      {"//a@/", R::kBothRefuse, base},
      {"\\\\evil.example/c", R::kOnlyWe, base},
      {"///evil.example/c", R::kOnlyWe, base},
      {"https:c", R::kOnlyWe, base},
      {"http:evil.example", R::kOnlyWe, base},
      {"c\nd", R::kOnlyWe, base},
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& c : cases) pairs.emplace_back(c.url, c.base);
  std::vector<json> theirs = chromiumReads(pairs);
  ASSERT_EQ(theirs.size(), cases.size()) << "no answer from Chromium";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Result<WebUrl> ours = c.base.empty() ? readWebUrl(c.url) : resolveWebUrl(*readWebUrl(c.base), c.url);
    compare(c, ours, theirs[i]);
  }
}

}  // namespace
}  // namespace orvik::platform
