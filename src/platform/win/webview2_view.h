// The WebView2 view over a controller that exists already (tests hand it a
// fake one to see which methods the view calls).
#pragma once

#include <memory>

#include "platform/web_view.h"
#include "platform/win/webview2_api.h"

namespace orvik::platform {

std::unique_ptr<WebView> webView2WithController(wv2::ICoreWebView2Controller* controller);

}  // namespace orvik::platform
