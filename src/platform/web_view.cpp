#include "platform/web_view.h"

namespace orvik::platform {
namespace {

WebViewPlatform& current() {
  static WebViewPlatform p = realWebView();
  return p;
}

}  // namespace

const WebViewPlatform& webView() { return current(); }

void useWebView(WebViewPlatform platform) { current() = std::move(platform); }

}  // namespace orvik::platform
