#include "platform/web_view.h"

namespace orvik::platform {

// No WebView2 runtime exists on the host.
WebViewPlatform realWebView() {
  WebViewPlatform p;
  p.runtimeVersion = [] { return std::optional<std::string>(); };
  p.newView = [] { return std::unique_ptr<WebView>(); };
  return p;
}

}  // namespace orvik::platform
