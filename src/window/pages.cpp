#include "window/pages.h"

#include <optional>
#include <string>


namespace orvik::window {
namespace {

struct UrlParts {
  std::string scheme;     // lower case
  std::string_view host;  // with its port, as written; empty without an authority
  std::string_view path;  // as written (escaped)
};

bool schemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

std::optional<UrlParts> readUrl(std::string_view url) {
  for (char c : url) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
  }
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlParts out;
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    if (!schemeChar(c) || (i == 0 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))) return std::nullopt;
    out.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  std::string_view rest = url.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    out.host = authority;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  out.path = rest;
  return out;
}

}  // namespace

bool allowedPage(std::string_view url, std::string_view origin, bool userInitiated) {
  if (url == "about:blank" || url.substr(0, 5) == "data:") return !userInitiated;
  if (origin.empty()) return false;
  auto u = readUrl(url);
  if (!u || u->host.empty()) return false;
  if (u->scheme + "://" + std::string(u->host) != origin) return false;
  return u->path == "/app" || u->path == "/app/enter";
}

bool openableOutside(std::string_view url) {
  auto u = readUrl(url);
  return u && (u->scheme == "https" || u->scheme == "http" || u->scheme == "mailto");
}

}  // namespace orvik::window
