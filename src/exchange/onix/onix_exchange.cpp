/*
 * Sends one checked request to the ONIX API and shapes the answer for the server. onixDo first
 * validates the method and path, the body size and the base address. It then builds a
 * bearer-authorized request limited by the remaining deadline, and maps each transport failure to
 * an error text, marking writes whose outcome cannot be known. onixCheck runs the fixed probe
 * through onixDo and turns the answer into a problem text and a status.
 */
#include "exchange/onix/onix_exchange.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/format.h"
#include "base/log.h"
#include "exchange/onix/onix_rules.h"
#include "platform/http_url.h"

namespace orvik::onix {
namespace {

using HttpFailure = platform::HttpResponse::Failure;

constexpr char kTooLarge[] =
    "the ONIX API's answer is larger than 32 MiB: ask for fewer records ($select, pageSize)";

// A Retry-After that is a number of seconds, as a decimal number; "" for a
// date or anything else.
std::string retrySeconds(std::string_view header) {
  // At most nine digits are accepted, so stol cannot overflow; " 0042 " gives "42", while an HTTP
  // date or "-1" gives "".
  std::string t = trimAsciiSpace(header);
  if (t.empty() || t.size() > 9 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  return std::to_string(std::stol(t));
}

}  // namespace

ONIXAnswer onixDo(Clock::time_point deadline, std::string_view base, std::string_view database,
                  std::string_view token, std::string_view method, std::string_view path, std::string_view body,
                  const HttpSend& send) {
  ONIXAnswer a;
  a.database = std::string(database);
  a.conn = onixConn(base, database);
  if (auto ok = onixAPIPathOK(method, path); !ok) {
    a.err = ok.error().message;
    return a;
  }
  if (body.size() > kMaxRequest) {
    a.err = "the request is larger than 8 MiB";
    return a;
  }
  // The path is judged on its own; it stays the path only behind a base that
  // is in its normal form (nothing after which it would become a query).
  auto normal = normalizeONIXAPIURL(base);
  // Requiring the base to equal its own normalized form rejects anything past the "/api/v1/"
  // ending, so base + path is read exactly as the checked path.
  if (!normal || *normal != base) {
    a.err = normal ? "not an address of the ONIX API (http://server/ONIX_API)" : normal.error().message;
    return a;
  }
  platform::HttpRequest rq;
  rq.method = std::string(method);
  rq.url = std::string(base) + std::string(path);
  if (auto u = platform::parseHttpUrl(rq.url); !u) {
    a.err = u.error().message;
    return a;
  }
  // Every method but GET counts as a write: if its answer is lost, the server may already have
  // acted, so such failures set unknown.
  const bool write = method != "GET";
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) {
    log::logf("onix api: %s: %v", method, "the deadline passed before the request");
    a.err = "the ONIX API is not reachable (timed out)";
    return a;
  }
  // The smaller of the time left and kExchangeLimit: 30 s left gives 30 s, ten minutes left gives
  // 120 s. Connecting gets the same limit.
  rq.limit = std::min<std::chrono::milliseconds>(left, kExchangeLimit);
  rq.connectLimit = rq.limit;
  rq.maxBody = kMaxAnswer;
  rq.direct = true;
  rq.headers = {{"Authorization", "Bearer " + std::string(token)},
                {"DatabasePath", std::string(database)},
                {"Accept", "application/json"}};
  if (!body.empty()) {
    rq.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    rq.body = std::string(body);
  }

  platform::HttpResponse r = send ? send(rq) : platform::roundTrip(rq);
  // Taken right after the send and passed to netWhy together with the response when the failure is
  // worded.
  const bool late = Clock::now() >= deadline;
  switch (r.failure) {
    case HttpFailure::kConnect:
      log::logf("onix api: %s: %v", method, r.error);
      a.err = "the ONIX API is not reachable (" + platform::netWhy(r, late) + ")";
      break;
    case HttpFailure::kNoAnswer:
      log::logf("onix api: %s: %v", method, r.error);
      // A GET that got no answer changed nothing, so it is reported as unreachable. A write is
      // reported as possibly done.
      if (write) {
        a.err = "no answer from the ONIX API (" + platform::netWhy(r, late) + ")";
        a.unknown = true;
      } else {
        a.err = "the ONIX API is not reachable (" + platform::netWhy(r, late) + ")";
      }
      break;
    case HttpFailure::kBodyBroke:
      log::logf("onix api: %s answer: %v", method, r.error);
      a.err = "the ONIX API's answer broke off (" + platform::netWhy(r, late) + ")";
      a.unknown = write;
      break;
    case HttpFailure::kNone:
      if (r.tooLarge) {
        a.err = kTooLarge;
        a.unknown = write;
        break;
      }
      a.code = r.status;
      a.body = Bytes(std::move(r.body));
      // A 503 with a numeric Retry-After also sets err to "retry-after N", while the code and body
      // are kept.
      if (r.status == 503) {
        if (std::string s = retrySeconds(r.retryAfter); !s.empty()) a.err = "retry-after " + s;
      }
      break;
  }
  // An answer holding the token, verbatim or escaped inside a JSON string, is replaced by
  // kWithheld, so the token never travels back in a body.
  if (!token.empty() && a.body.present() && repeats(a.body.value(), token)) a.body = Bytes(std::string(kWithheld));
  return a;
}

ONIXCheck onixCheck(Clock::time_point deadline, std::string_view base, std::string_view database,
                    std::string_view token, const HttpSend& send) {
  ONIXAnswer a = onixDo(deadline, base, database, token, kProbeMethod, kProbePath, {}, send);
  // Code 0 with an error means no answer came, so that error is the problem.
  if (!a.err.empty() && a.code == 0) return {a.err, 0};
  const std::string& body = a.body.value();
  if (a.code == 200 && onixAgendasOK(body)) return {"", 200};
  // Anything else reports the status and the trimmed first 300 characters of the body, e.g. "HTTP
  // 401 ..." for a refused token.
  return {"HTTP " + std::to_string(a.code) + " " + trimAsciiSpace(std::string_view(body).substr(0, 300)), a.code};
}

}  // namespace orvik::onix
