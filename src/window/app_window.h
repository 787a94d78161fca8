// The agent's window: a native window docked at the right with the web view
// filling it, confined to the server's pages.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/native_window.h"
#include "platform/web_view.h"

namespace orvik::window {

class AppWindow {
 public:
  // Creates `folder` for the view's data, the window and its view; `handler`
  // gets every text a page posts and `script` runs in every document.
  static Result<std::unique_ptr<AppWindow>> open(const std::string& folder,
                                                 std::function<void(const std::string&)> handler,
                                                 const std::string& script, const std::string& origin);
  ~AppWindow();

  // Runs `f` on the window's thread; safe from any task.
  void run(std::function<void()> f);
  // From any task: the status page with `text`, or a page of the server.
  void showStatus(const std::string& text);
  void navigate(const std::string& url);
  // The journal in `folder` for the journal page, whose texts default to
  // `lang`, and the window's own shortcut to it (Ctrl+J), which works
  // whatever page shows; call once after `open`, on the window's thread.
  void useJournal(const std::string& folder, const std::string& lang);
  // From any task: the journal page in `lang` (empty: the window's), or,
  // while it shows, the page it covers.
  void toggleJournal(const std::string& lang);
  // Closes the window, which ends `runLoop`.
  void close();
  void runLoop();
  void* handle() const;

 private:
  AppWindow() = default;
  void fitView();
  void giveFocus();

  std::unique_ptr<platform::NativeWindow> native_;
  std::unique_ptr<platform::WebView> view_;
  bool focusWhenReady_ = false;
  // On the window's thread: the journal, and the page it covers while it
  // shows (a server page's address, or else the status page's text).
  std::string journalFolder_, journalLang_;
  bool journalShown_ = false;
  std::string coveredUrl_, coveredStatus_;
};

// Cancels every navigation (of the page or of a frame) that `allowedPage`
// refuses, handing the user's own ones to `openOutside`; no new window ever
// opens, and one the user asked for opens outside.
Status limitNavigation(platform::WebView& view, const std::string& origin);

// Hands an http, https or mailto link to the system's browser; tells the user
// (from a task of its own) when Windows has no program for it.
void openOutside(const std::string& url);

// The information box captioned "Orvik"; returns when the user closes it.
void message(const std::string& text);

}  // namespace orvik::window
