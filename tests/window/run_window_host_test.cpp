// The window's whole life on the host: the stand-in view in place of
// WebView2, the session against the stand-in server.
#include "window/run_window.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "identity/p256.h"
#include "identity/temp_dir.h"
#include "platform/fs.h"
#include "platform/standin_view.h"
#include "session/client.h"
#include "standin/standin_server.h"
#include "support/log_capture.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

// Swaps in platform::standinWebView, which records what the view does to record.txt and reads page
// events from events.txt. The test drives the window by appending lines to the events file and
// polling the record, while RunWindow runs on its own thread.
class WindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::useWebView(platform::standinWebView({dir.file("record.txt"), dir.file("events.txt")}));
    auto made = SoftwareP256::generate();
    ASSERT_TRUE(made);
    // client.signer points into key, which the fixture owns, so the key lives as long as the
    // window thread uses it.
    key = std::move(*made);
    client.signer = key.get();
    client.lang = "en";
    client.loginDir = dir.str();
  }
  void TearDown() override {
    // A still-joinable std::thread would call std::terminate when destroyed, so a test that did
    // not close the window is closed here first.
    if (runner.joinable()) close();
    // The real web view is restored so later tests do not inherit the recording one.
    platform::useWebView(platform::realWebView());
  }

  void start() {
    // The login folder is dir, and the bridge actions are those from pendingBridgeActions.
    runner = std::thread([this] { RunWindow(client, WindowSetup{dir.str(), window::pendingBridgeActions()}); });
  }
  // Ends the window as its user would and waits for RunWindow to return.
  void close() {
    page("close");
    runner.join();
  }
  void page(const std::string& line) {
    // Append mode keeps earlier events for the view to read in order.
    std::ofstream(dir.file("events.txt"), std::ios::app) << line << "\n";
  }
  std::string record() { return platform::readFile(dir.file("record.txt")).value_or(""); }
  bool recorded(const std::string& text) {
    // Polls every 10 ms for up to 10 s, so slow thread start-up does not fail the check.
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (record().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The record escapes quotes, so the key follows a backslash-quote. The closing \" checked right
  // after 32 digits rules out a longer value that merely starts with hex.
  std::string bridgeKey() {
    // The key is 32 lower-case hex digits after `key = \"`.
    const std::string r = record();
    const std::string lead = R"(key = \")";
    for (size_t at = r.find(lead); at != std::string::npos; at = r.find(lead, at + 1)) {
      std::string key = r.substr(at + lead.size(), 32);
      if (key.size() == 32 && key.find_first_not_of("0123456789abcdef") == std::string::npos &&
          r.compare(at + lead.size() + 32, 2, R"(\")") == 0)
        return key;
    }
    return "";
  }

  testing::TempDir dir;
  testing_support::LogCapture log;
  std::unique_ptr<SoftwareP256> key;
  Client client;
  std::thread runner;
};

TEST_F(WindowRun, ShowsTheServersPagesOnlyAndEndsWithTheWindow) {
  standin::Server srv;
  client.url = srv.url();
  std::string origin = "http://127.0.0.1:" + std::to_string(srv.port());
  start();
  ASSERT_TRUE(recorded("Connecting…")) << record();
  ASSERT_TRUE(srv.waitEvent("proof ok", 10s));
  std::string key = bridgeKey();
  ASSERT_EQ(key.size(), 32u);
  // The origin appears inside the recorded script with its quotes escaped.
  EXPECT_NE(record().find("var origin = \\\"" + origin + "\\\""), std::string::npos);
  EXPECT_FALSE(platform::readFile(dir.file("webview-starting"))) << "the starting marker stays only while opening";

  auto ui = [](std::string text) {
    Msg m;
    m.type = "ui";
    m.text = std::move(text);
    return m;
  };
  // The first page is refused and logged; only the second, on the server's origin, is navigated
  // to.
  srv.send(ui("https://elsewhere.example/app"));
  srv.send(ui(origin + "/app?x=1"));
  EXPECT_TRUE(recorded("navigate \"" + origin + "/app?x=1\""));
  EXPECT_TRUE(log.waitFor("window: not the server's page: \"https://elsewhere.example/app\""));

  // A link the user clicks to another host goes to the system's browser; one
  // a script opens goes nowhere.
  page("navigate 1 https://elsewhere.example/help");
  page("newwindow 0 https://popup.example/");
  page("message login:" + key + ":pamica:cs");
  page("message login:" + std::string(32, '0') + ":omega:cs");
  EXPECT_TRUE(recorded("outside \"https://elsewhere.example/help\""));
  EXPECT_TRUE(recorded("newwindow \"handled https://popup.example/\""));
  EXPECT_TRUE(log.waitFor("window: login request"));
  EXPECT_EQ(record().find("outside \"https://popup.example/\""), std::string::npos);

  // Once a page of the server is shown, a lost connection leaves it.
  srv.closeCurrent();
  ASSERT_TRUE(log.waitFor("disconnected:"));
  close();
  EXPECT_EQ(record().find("not available"), std::string::npos);
  int logins = 0;
  std::string all;
  for (auto& l : log.lines()) {
    logins += l.find("login request") != std::string::npos;
    all += l;
  }
  // The message with the wrong key reached no handler.
  EXPECT_EQ(logins, 1) << "only the message with the key reaches its handler";
  EXPECT_EQ(all.find(key), std::string::npos) << "the key never reaches the log";
}

// Simulates a failed earlier start: a profile folder holding Cookies plus the webview-starting
// marker. The window must report it, remove both and, with nothing listening on port 1, show the
// retry status.
TEST_F(WindowRun, StatusPageWhileTheServerIsDownAndRecoveryAfterAFailedOpening) {
  ASSERT_TRUE(platform::createPrivateDirs(dir.file("webview")));
  ASSERT_TRUE(platform::writePrivateFile(dir.file("webview/Cookies"), "old"));
  ASSERT_TRUE(platform::writePrivateFile(dir.file("webview-starting"), ""));
  client.url = "ws://127.0.0.1:1/ws";  // nothing listens there
  start();
  EXPECT_TRUE(recorded("The server is not available, trying again…"));
  close();
  std::string r = record();
  EXPECT_NE(r.find("message \"The Orvik window did not start last time."), std::string::npos) << r;
  EXPECT_FALSE(platform::readFile(dir.file("webview/Cookies")));
  EXPECT_FALSE(platform::readFile(dir.file("webview-starting")));
}

TEST_F(WindowRun, NoRuntimeTellsTheUserAndStartsNoSession) {
  platform::WebViewPlatform none = platform::standinWebView({dir.file("record.txt"), dir.file("events.txt")});
  // An empty runtime version makes RunWindow return after showing its message, so it is called on
  // the test thread and no session reaches the server.
  none.runtimeVersion = [] { return std::optional<std::string>(); };
  platform::useWebView(none);
  standin::Server srv;
  client.url = srv.url();
  RunWindow(client, WindowSetup{dir.str(), {}});
  EXPECT_NE(record().find("message \"Microsoft Edge WebView2 Runtime is missing. Install it from https://"),
            std::string::npos);
  EXPECT_EQ(srv.events().size(), 0u);
}

}  // namespace
}  // namespace orvik
