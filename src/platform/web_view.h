// The embedded web view of the agent's window. The real one is WebView2; a
// test build of the agent puts a stand-in in its place (`useWebView`).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/native_window.h"

namespace orvik::platform {

// A navigation about to start; setting `cancel` stops it.
struct NavigationEvent {
  std::string uri;
  bool userInitiated = false;
  bool cancel = false;
};

// A page asks for a new window; `handled` set means none opens.
struct NewWindowEvent {
  std::string uri;
  bool userInitiated = false;
  bool handled = false;
};

class WebView {
 public:
  virtual ~WebView() = default;

  // Embeds the view in `window` with `userDataFolder` for its cookies, storage
  // and cache, dispatching the window's messages until it exists. Every text
  // a page posts reaches `onMessage` on the window's thread.
  virtual Status create(NativeWindow& window, const std::string& userDataFolder,
                        std::function<void(const std::string&)> onMessage) = 0;
  // No developer tools, no status bar.
  virtual Status restrictSettings() = 0;
  virtual Status addScriptOnDocumentCreated(const std::string& script) = 0;
  virtual Status navigate(const std::string& url) = 0;
  virtual Status navigateToString(const std::string& html) = 0;
  virtual void setVisible(bool visible) = 0;
  virtual void setBounds(const Rect& r) = 0;
  // Gives the view the keyboard focus; false when it cannot take it yet.
  virtual bool focus() = 0;
  virtual void parentMoved() = 0;

  // The handlers stay registered for the life of the view. Failures name
  // what could not be registered.
  virtual Status onNavigationStarting(std::function<void(NavigationEvent&)> check) = 0;
  virtual Status onFrameNavigationStarting(std::function<void(NavigationEvent&)> check) = 0;
  virtual Status onNewWindowRequested(std::function<void(NewWindowEvent&)> handler) = 0;
  // Keys the view offers the window before the page (a key with Ctrl or Alt,
  // function keys): `handler` gets the virtual key and the modifiers held
  // and answers whether the window took the key. Views without such keys
  // ignore it.
  virtual Status onAcceleratorKey(std::function<bool(unsigned key, bool ctrl, bool shift, bool alt)> handler) {
    return {};
  }
};

// What the window needs of the system besides its own window.
struct WebViewPlatform {
  // The installed runtime's version; nullopt when there is none.
  std::function<std::optional<std::string>()> runtimeVersion;
  std::function<std::unique_ptr<WebView>()> newView;
  std::function<void(const std::string& text)> message = messageBox;
  std::function<long long(const std::string& url)> openUrl = shellOpen;
};

// The real WebView2 on Windows; on the host no runtime is installed.
WebViewPlatform realWebView();

// The platform the window uses: `realWebView()` unless replaced before the
// window opens (test builds and tests).
const WebViewPlatform& webView();
void useWebView(WebViewPlatform platform);

}  // namespace orvik::platform
