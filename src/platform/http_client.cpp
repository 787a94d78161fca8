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
    std::string url = next->scheme + "://" + next->authority() + next->requestUri();
    if (!policy(url, followed)) return r;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
    if (left.count() <= 0) {
      HttpResponse late;
      late.failure = HttpResponse::Failure::kNoAnswer;
      late.error = "timed out";
      return late;
    }
    request.url = url;
    request.method = "GET";
    request.body.clear();
    std::erase_if(request.headers, [](const auto& h) {
      std::string k = h.first;
      std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return k == "content-type";
    });
    request.limit = left;
  }
}

}  // namespace orvik::platform
