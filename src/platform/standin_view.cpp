/*
 * Implements the web view interface without a browser: each call the agent makes becomes a line in
 * a record file, and page events come from an events file that a test appends to. Events flow only
 * after create, which keeps the window and starts a thread that polls the events file and posts
 * each complete line to the window's thread, where deliver calls the handlers registered through
 * the on... methods. The record is one Recorder shared by every view and by the platform's
 * callbacks.
 */
#include "platform/standin_view.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "base/cancel.h"
#include "base/json_text.h"
#include "platform/fs.h"

namespace orvik::platform {
namespace {

// Writes the four edges as left, top, right, bottom separated by spaces: {0, 0, 800, 600} gives "0
// 0 800 600".
std::string text(const Rect& r) {
  return std::to_string(r.l) + " " + std::to_string(r.t) + " " + std::to_string(r.r) + " " +
         std::to_string(r.b);
}

class Recorder {
 public:
  explicit Recorder(std::string path) : path_(std::move(path)) {}
  // Opens the file anew for each line, so each line is appended as it comes; the mutex keeps lines
  // from different threads whole, and a line is dropped when the file cannot be opened.
  void line(std::string_view word, std::string_view value) {
    std::lock_guard<std::mutex> l(mu_);
    if (auto f = AppendFile::openPrivate(path_)) (*f)->write(std::string(word) + " " + jsonString(value) + "\n");
  }

 private:
  std::mutex mu_;
  std::string path_;
};

class StandinView final : public WebView {
 public:
  StandinView(std::shared_ptr<Recorder> rec, std::string events) : rec_(std::move(rec)), eventsPath_(std::move(events)) {}
  // Cancelling ends the poller's 50 ms wait, and joining before the members go keeps the thread
  // from touching a destroyed view.
  ~StandinView() override {
    stop_.cancel();
    if (poller_.joinable()) poller_.join();
  }

  Status create(NativeWindow& window, const std::string& folder,
                std::function<void(const std::string&)> onMessage) override {
    window_ = &window;
    onMessage_ = std::move(onMessage);
    rec_->line("create", folder);
    rec_->line("window", text(window.frame()));
    poller_ = std::thread([this] { poll(); });
    return {};
  }
  Status restrictSettings() override {
    rec_->line("settings", "devtools off, status bar off");
    return {};
  }
  Status addScriptOnDocumentCreated(const std::string& script) override {
    rec_->line("script", script);
    return {};
  }
  Status navigate(const std::string& url) override {
    // A navigation the agent starts passes the registered check as not user-started; a cancelled
    // one is recorded as cancel and still returns success.
    if (!starting(url, false, nav_)) return {};
    rec_->line("navigate", url);
    return {};
  }
  Status navigateToString(const std::string& html) override {
    if (!starting("about:blank", false, nav_)) return {};
    rec_->line("string", html);
    return {};
  }
  void setVisible(bool visible) override { rec_->line("visible", visible ? "1" : "0"); }
  void setBounds(const Rect& r) override {
    rec_->line("bounds", text(r));
  }
  bool focus() override {
    rec_->line("focus", "");
    return true;
  }
  void parentMoved() override {}
  Status onNavigationStarting(std::function<void(NavigationEvent&)> check) override {
    nav_ = std::move(check);
    return {};
  }
  Status onFrameNavigationStarting(std::function<void(NavigationEvent&)> check) override {
    frame_ = std::move(check);
    return {};
  }
  Status onNewWindowRequested(std::function<void(NewWindowEvent&)> handler) override {
    newWindow_ = std::move(handler);
    return {};
  }
  Status onAcceleratorKey(std::function<bool(unsigned, bool, bool, bool)> handler) override {
    key_ = std::move(handler);
    return {};
  }

 private:
  // Runs the navigation check as the view would; false when it cancelled.
  bool starting(const std::string& uri, bool user, const std::function<void(NavigationEvent&)>& check) {
    NavigationEvent e{uri, user};
    if (check) check(e);
    if (e.cancel) rec_->line("cancel", uri);
    return !e.cancel;
  }

  void deliver(const std::string& line) {
    auto space = line.find(' ');
    std::string word = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "close") {
      window_->close();
      return;
    }
    if (word == "key") {
      // "key ctrl+J": modifiers joined by "+", then one letter or digit.
      unsigned vk = rest.empty() ? 0 : static_cast<unsigned char>(rest.back());
      // The key code is the last character's byte: "ctrl+J" gives 74 with ctrl set and shift and
      // alt clear; with no handler the key is recorded as passed.
      bool took = key_ && key_(vk, rest.find("ctrl+") != std::string::npos, rest.find("shift+") != std::string::npos,
                               rest.find("alt+") != std::string::npos);
      rec_->line("key", (took ? "taken " : "passed ") + rest);
      return;
    }
    if (word == "message") {
      rec_->line("post", rest);
      if (onMessage_) onMessage_(rest);
      return;
    }
    bool user = rest.rfind("1 ", 0) == 0;
    std::string uri = rest.size() > 2 ? rest.substr(2) : "";
    if (word == "navigate" || word == "frame") {
      if (starting(uri, user, word == "navigate" ? nav_ : frame_)) rec_->line(word, uri);
    } else if (word == "newwindow") {
      NewWindowEvent e{uri, user};
      if (newWindow_) newWindow_(e);
      rec_->line("newwindow", (e.handled ? "handled " : "opened ") + uri);
    }
  }

  // Reads complete lines as a test appends them and hands each to the
  // window's thread, where the real view raises its events.
  void poll() {
    size_t used = 0;
    do {
      auto text = readFile(eventsPath_);
      if (!text) continue;
      // The file is read whole each time and used keeps the offset past the last delivered
      // newline, so each line is posted once and a line still lacking its newline waits for a
      // later read.
      for (size_t end; (end = text->find('\n', used)) != std::string::npos; used = end + 1) {
        std::string line = text->substr(used, end - used);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        window_->post([this, line] { deliver(line); });
      }
    } while (!stop_.waitFor(std::chrono::milliseconds(50)));
  }

  std::shared_ptr<Recorder> rec_;
  std::string eventsPath_;
  NativeWindow* window_ = nullptr;
  std::function<void(const std::string&)> onMessage_;
  std::function<void(NavigationEvent&)> nav_, frame_;
  std::function<void(NewWindowEvent&)> newWindow_;
  std::function<bool(unsigned, bool, bool, bool)> key_;
  CancelToken stop_;
  std::thread poller_;
};

}  // namespace

WebViewPlatform standinWebView(const StandinViewFiles& files) {
  auto rec = std::make_shared<Recorder>(files.record);
  WebViewPlatform p;
  p.runtimeVersion = [] { return std::optional<std::string>("stand-in"); };
  p.newView = [rec, events = files.events] { return std::unique_ptr<WebView>(new StandinView(rec, events)); };
  p.message = [rec](const std::string& text) { rec->line("message", text); };
  p.openUrl = [rec](const std::string& url) {
    rec->line("outside", url);
    return 33LL;
  };
  return p;
}

}  // namespace orvik::platform
