/*
 * Wraps single round trips in a redirect loop under one shared deadline, and maps a failed
 * exchange's error text to a short fixed reason. Each pass sends the request and stops on any
 * answer that is not a followable redirect. Otherwise it resolves Location against the current
 * address, asks the policy, and resends as a bodiless GET with only the time still left.
 */
#include "platform/http_client.h"

#include <algorithm>
#include <cctype>

#include "platform/http_url.h"

namespace orvik::platform {

HttpResponse exchangeHttp(HttpRequest request, const RedirectPolicy& policy) {
  using clock = std::chrono::steady_clock;
  const auto until = clock::now() + request.limit;
  for (int followed = 0;; ++followed) {
    HttpResponse r = roundTrip(request);
    if (r.failure != HttpResponse::Failure::kNone || r.status < 300 || r.status > 399 || r.location.empty() || !policy)
      return r;
    auto base = parseHttpUrl(request.url);
    if (!base) return r;
    auto next = resolveHttpUrl(*base, r.location);
    if (!next) return r;
    std::string url = next->text();
    if (!policy(url, followed)) return r;
    // The deadline was fixed before the first pass, so with a limit of 120000 ms and a first trip
    // of 50 s, the redirect gets 70000 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
    if (left.count() <= 0) {
      HttpResponse late;
      late.failure = HttpResponse::Failure::kNoAnswer;
      late.error = "timed out";
      late.timedOut = true;
      return late;
    }
    request.url = url;
    request.method = "GET";
    request.body.clear();
    // Content-Type goes, matched without regard to case, because the body is gone; every other
    // header is carried over.
    std::erase_if(request.headers, [](const auto& h) {
      std::string k = h.first;
      std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return k == "content-type";
    });
    request.limit = left;
  }
}

std::string netWhy(const HttpResponse& r, bool deadlinePassed) {
  std::string text = r.error;
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto has = [&](std::string_view s) { return text.find(s) != std::string::npos; };
  // The text is lower-cased first, so "Connection Refused" matches. The checks run in order, so a
  // text holding both "timed out" and "refused" counts as a timeout.
  if (deadlinePassed || r.timedOut || has("timed out")) return "timed out";
  if (has("refused")) return "connection refused";
  // Go's, Boost's and WinHTTP's words for a name that does not resolve.
  if (has("no such host") || has("host not found") || has("could not be resolved")) return "unknown server name";
  return "connection failed";
}

}  // namespace orvik::platform
