/*
 * Carries one request to an ABRA Flexi server and turns what the transport gives back into a
 * FlexiAnswer. flexiDo judges the path with flexiPathOK twice, once as given and once as the URL
 * parser reads it. It then builds a request with Basic authentication and, for local hosts, adds a
 * certificate check that records the leaf's SHA-256 in the answer. A redirect is followed at most
 * once, only for GET, and only within the same origin, company, agenda and ending. A failed PUT
 * that may have reached the server is reported as outcome_unknown rather than as not done.
 */
#include "exchange/flexi/flexi_exchange.h"

#include <algorithm>

#include "base/base64.h"
#include "base/format.h"
#include "exchange/flexi/flexi_rules.h"
#include "base/hex.h"
#include "identity/p256.h"
#include "platform/http_client.h"
#include "platform/http_url.h"

namespace orvik::flexi {
namespace {

using namespace std::chrono_literals;
using HttpFailure = platform::HttpResponse::Failure;

constexpr char kPinChanged[] = "the Flexi server's certificate changed since the sign-in: sign in to ABRA Flexi again";

// The text from the last segment's last "." on; "" when it has none.
std::string ending(std::string_view path) {
  std::string_view last = path.substr(path.rfind('/') + 1);
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? "" : std::string(last.substr(dot));
}

FlexiAnswer error(std::string text) {
  FlexiAnswer a;
  a.err = std::move(text);
  return a;
}

}  // namespace

FlexiAnswer flexiDo(std::chrono::milliseconds deadline, const std::string& server, const std::string& user,
                    const std::string& password, const std::string& pin, const std::string& method,
                    const std::string& path, const std::string& body) {
  if (auto ok = flexiPathOK(method, path); !ok) return error(ok.error().message);
  if (body.size() > kMaxRequest) return error("the request is too large");
  auto first = platform::parseHttpUrl(server + path);
  if (!first || (first->scheme != "https" && first->scheme != "http")) return error("not a Flexi address");
  // The client sends the path as read (dot segments resolved, escaped): that
  // is the one judged, too.
  if (auto ok = flexiPathOK(method, first->requestUri()); !ok) return error(ok.error().message);

  FlexiAnswer answer;
  platform::HttpRequest rq;
  rq.method = method;
  rq.url = server + path;
  rq.body = body;
  // The overall limit is capped at 120 s, and connecting shares that same limit.
  rq.limit = std::min<std::chrono::milliseconds>(deadline, 120s);
  rq.connectLimit = rq.limit;
  rq.maxBody = kMaxAnswer;
  rq.headers = {{"Authorization", "Basic " + base64Encode(user + ":" + password)},
                {"Accept", "application/json, application/pdf"}};
  if (method == "PUT") rq.headers.emplace_back("Content-Type", "application/json");
  if (flexiLocal(first->host)) {
    // The lambda writes pinSeen into the answer returned below. An empty pin accepts any
    // certificate and only records its hash; a non-empty pin refuses a different hash with
    // kPinChanged.
    rq.checkCert = [&answer, pin](std::string_view der) -> std::optional<std::string> {
      answer.pinSeen = hexLower(sha256(der));
      if (!pin.empty() && pin != answer.pinSeen) return std::string(kPinChanged);
      return std::nullopt;
    };
  }

  const std::string firstPath = first->path;
  // followed counts the redirects already taken, so only the first one can be followed. The target
  // must also pass flexiPathOK as a GET and keep the company, agenda and ending of the first path.
  auto follow = [&](const std::string& url, int followed) {
    if (followed > 0 || method != "GET") return false;
    auto next = platform::parseHttpUrl(url);
    if (!next || next->origin() != first->origin()) return false;
    if (!flexiPathOK("GET", next->requestUri())) return false;
    return flexiAgenda(next->path) == flexiAgenda(firstPath) && flexiCompany(next->path) == flexiCompany(firstPath) &&
           ending(next->path) == ending(firstPath);
  };
  platform::HttpResponse r = platform::exchangeHttp(rq, follow);

  const bool put = method == "PUT";
  if (r.failure == HttpFailure::kConnect || r.failure == HttpFailure::kNoAnswer) {
    // A PUT is counted as possibly written only if it was not a dry run and the failure was
    // neither a connect failure nor an error naming a certificate.
    bool mayHaveWritten = put && path.find("dry-run=true") == std::string::npos && r.failure != HttpFailure::kConnect &&
                          r.error.find("certificate") == std::string::npos;
    answer.err = mayHaveWritten ? fmt("outcome_unknown: no answer from ABRA Flexi (%v)", r.error)
                                : fmt("ABRA Flexi is not reachable: %v", r.error);
    return answer;
  }
  if (r.failure == HttpFailure::kBodyBroke) {
    // Only a PUT gets outcome_unknown here; for a GET a broken body is just a failed read.
    answer.err = put ? fmt("outcome_unknown: the answer broke off (%v)", r.error) : fmt("the answer broke off: %v", r.error);
    return answer;
  }
  if (r.tooLarge) {
    // kMaxAnswer is 16u << 20, that is 16 MiB, the size these texts name.
    answer.err = put ? "outcome_unknown: the answer is larger than 16 MiB"
                     : "the answer is larger than 16 MiB: ask for fewer records or columns";
    return answer;
  }
  // A 3xx status that reaches this point was not followed, and it becomes an error rather than an
  // answer.
  if (r.status >= 300 && r.status <= 399) {
    answer.err = fmt("ABRA Flexi redirected the request (%d): check the server's address", r.status);
    return answer;
  }
  // Any other status, 4xx and 5xx included, is passed on with its body for the caller to read.
  answer.code = r.status;
  answer.mime = std::move(r.contentType);
  answer.body = std::move(r.body);
  return answer;
}

}  // namespace orvik::flexi
