#include "window/pages.h"

#include <string>

#include "platform/web_url.h"

namespace orvik::window {

bool allowedPage(std::string_view url, std::string_view origin, bool userInitiated) {
  if (url == "about:blank" || url.substr(0, 5) == "data:") return !userInitiated;
  if (origin.empty()) return false;
  // Both read as the view reads them, so that no spelling of another host
  // (a "\" or an "@" the view reads otherwise) passes for the server.
  auto page = platform::readWebUrl(url);
  auto home = platform::readWebUrl(origin);
  if (!page || !home || home->path != "/" || home->hasQuery || home->hasFragment || home->userInfo) return false;
  if (page->scheme != "http" && page->scheme != "https") return false;
  // The server's pages carry no user name: one in the address is a disguise.
  if (page->userInfo || page->origin() != home->origin()) return false;
  return page->path == "/app" || page->path == "/app/enter";
}

bool openableOutside(std::string_view url) {
  std::string scheme = platform::urlScheme(url);
  if (scheme == "http" || scheme == "https") return platform::readWebUrl(url).has_value();
  if (scheme != "mailto") return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace orvik::window
