// Which pages the view may show and which links go to the system's browser.
#pragma once

#include <string_view>

namespace orvik::window {

// The server's own application pages ("/app" and "/app/enter" of exactly its
// origin, any query or fragment), and "about:blank" or "data:" unless the user
// started the navigation.
bool allowedPage(std::string_view url, std::string_view origin, bool userInitiated);

// Whether a link may be handed to the system: an http, https or mailto URL
// that reads as one.
bool openableOutside(std::string_view url);

}  // namespace orvik::window
