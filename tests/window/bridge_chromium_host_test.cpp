// The bridge script and the status page in a real browser: headless
// Chromium loads pages from two local origins over loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "calls/png.h"
#include "identity/temp_dir.h"
#include "support/headless_chromium.h"
#include "window/bridge.h"
#include "window/texts.h"

namespace orvik::window {
namespace {

// Serves one page, whatever is asked, on 127.0.0.1 until destroyed.
class PageServer {
 public:
  explicit PageServer(std::string page) : page_(std::move(page)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  void setPage(std::string page) { page_ = std::move(page); }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      std::string body = req.rfind("GET / ", 0) == 0 ? page_ : "";
      std::string resp = "HTTP/1.1 " + std::string(body.empty() ? "404 Not Found" : "200 OK") +
                         "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body;
      ::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::string page_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string headless(const testing::TempDir& profile) { return testing_support::headlessChromium(profile.str()); }

// The page: a stand-in for the view's postMessage, the bridge script as the
// view runs it (before the page's own), then a probe that calls every
// function and writes what was posted into the document.
std::string probePage(const std::string& script) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>var posted = [];"
         "window.chrome = window.chrome || {};"
         "window.chrome.webview = {postMessage: function (t) { posted.push(t); }};</script>"
         "<script>" + script + "</script></head><body><pre id=\"out\"></pre><script>"
         "var names = ['nativeLogin', 'nativeNoLogin', 'nativeLogout', 'nativeAutostart', 'nativeFlexi',"
         " 'nativeONIXAPI', 'nativeMRP', 'nativeMRPAPI'];"
         "var defined = names.filter(function (n) { return typeof window[n] === 'function'; });"
         "if (defined.length === 8) { nativeLogin(); nativeLogin('pamica:cs'); nativeNoLogin(''); nativeLogout('mrp:en');"
         " nativeAutostart('on'); nativeFlexi('en:https://f.example:5434'); nativeONIXAPI('sk:https://o.example');"
         " nativeMRP('cs:{\"a\":1}'); nativeMRPAPI('en:{}'); }"
         "document.getElementById('out').textContent = 'defined=' + defined.length + '|pwned=' + (window.pwned === 1)"
         " + '|' + posted.join('\\n');</script></body></html>";
}

std::string dumpOut(const std::string& dom) {
  size_t b = dom.find("<pre id=\"out\">");
  size_t e = dom.find("</pre>", b);
  if (b == std::string::npos || e == std::string::npos) return "no output: " + dom.substr(0, 300);
  std::string s = dom.substr(b + 14, e - b - 14);
  for (std::string from : {"&amp;", "&lt;", "&gt;", "&quot;"}) {
    std::string to = from == "&amp;" ? "&" : from == "&lt;" ? "<" : from == "&gt;" ? ">" : "\"";
    for (size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, from.size(), to);
  }
  return s;
}

TEST(WindowBridgeBrowser, OnlyTheServersOriginGetsTheFunctions) {
  if (!testing_support::chromiumBinary()) GTEST_SKIP() << "chromium is not installed";
  testing::TempDir profile;
  PageServer srv("");
  std::string origin = "http://127.0.0.1:" + std::to_string(srv.port());
  // A key that tries to leave its literal and the script element.
  std::string key = "k\"'\\</script><script>window.pwned=1</script>";
  srv.setPage(probePage(bridgeScript(origin, key)));

  std::string got = dumpOut(testing_support::commandOutput(headless(profile) + "--dump-dom " + origin + "/ 2>/dev/null"));
  std::string k = key;
  EXPECT_EQ(got, "defined=8|pwned=false|login:" + k + "\nlogin:" + k + ":pamica:cs\nnologin:" + k + "\nlogout:" + k +
                     ":mrp:en\nautostart:" + k + ":on\nflexi:" + k + ":en:https://f.example:5434\nonixapi:" + k +
                     ":sk:https://o.example\nmrp:" + k + ":cs:{\"a\":1}\nmrpapi:" + k + ":en:{}");

  // Another origin (the same server under another name) gets none.
  got = dumpOut(testing_support::commandOutput(headless(profile) + "--dump-dom http://localhost:" + std::to_string(srv.port()) + "/ 2>/dev/null"));
  EXPECT_EQ(got, "defined=0|pwned=false|");

  // An origin that tries to break out matches no page and breaks nothing.
  srv.setPage(probePage(bridgeScript(origin + "\"; window.pwned=1; //</script><script>window.pwned=1</script>", "k")));
  got = dumpOut(testing_support::commandOutput(headless(profile) + "--dump-dom " + origin + "/ 2>/dev/null"));
  EXPECT_EQ(got, "defined=0|pwned=false|");
}

TEST(WindowBridgeBrowser, StatusPageRenders) {
  if (!testing_support::chromiumBinary()) GTEST_SKIP() << "chromium is not installed";
  testing::TempDir profile;
  std::string html = profile.file("status.html");
  std::ofstream(html) << statusPage(windowText(Text::kServerUnavailable, "cs"));
  // Kept for a person to look at in the test run's output folder when one is
  // named; otherwise it goes with the temporary profile.
  const char* out = std::getenv("ORVIK_TEST_OUTPUT");
  std::filesystem::path folder = out && *out ? std::filesystem::path(out) : std::filesystem::path(profile.str());
  std::string png = (folder / "window-status-page.png").string();
  std::filesystem::remove(png);
  testing_support::commandOutput(headless(profile) + "--hide-scrollbars --window-size=420,600 --screenshot=" + png + " file://" + html +
      " >/dev/null 2>&1");
  std::ifstream in(png, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto im = decodePNG(bytes);
  ASSERT_TRUE(im) << "no screenshot at " << png;
  ASSERT_EQ(im->width, 420);
  auto px = [&](int x, int y) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(im->pix.data()) + (size_t(y) * im->width + x) * 4;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(px(5, 5), (std::array<int, 3>{0xFA, 0xFA, 0xFA}));
  EXPECT_EQ(px(im->width - 5, im->height - 5), (std::array<int, 3>{0xFA, 0xFA, 0xFA}));
  // Text in the middle band, none at the top: the content is centred.
  int dark = 0, darkTop = 0;
  for (int y = 0; y < im->height; ++y)
    for (int x = 0; x < im->width; ++x) {
      auto c = px(x, y);
      if (c[0] < 0x80) (y < im->height / 4 ? darkTop : dark)++;
    }
  EXPECT_GT(dark, 50);
  EXPECT_EQ(darkTop, 0);
  std::printf("status page: %s\n", png.c_str());
}

}  // namespace
}  // namespace orvik::window
