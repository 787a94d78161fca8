// What the window tells the user, in Czech, Slovak or English, and the local
// status page shown before and instead of the server's page.
#pragma once

#include <string>
#include <string_view>

namespace orvik::window {

enum class Text {
  kRuntimeMissing,     // no WebView2 runtime installed
  kDidNotStart,        // the previous opening never finished; the view's data was deleted
  kCouldNotOpen,       // followed by the error
  kConnecting,         // status page
  kServerUnavailable,  // status page
  kLinkNotOpened,      // followed by the URL; one text in every language
};

// "cs", "en", or (any other code) Slovak.
std::string windowText(Text which, std::string_view lang);

// Where the runtime-missing text sends the user.
inline constexpr char kRuntimeDownloadPage[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

// The status page: "Orvik" above one paragraph holding `status`, centred, in
// the window's colours. `status` is one of the fixed texts above and goes in
// as it is.
std::string statusPage(std::string_view status);

}  // namespace orvik::window
