// The HTTP side of an API request: one POST on a new connection to the
// service on this computer, the answer's body bounded, the envelope opened.
#include "base/format.h"
#include "base/log.h"
#include "exchange/mrp/mrp_api.h"
#include "exchange/mrp/mrp_envelope.h"
#include "platform/http_client.h"
#include "text/simple_case.h"

namespace orvik {
namespace {

using HttpFailure = platform::HttpResponse::Failure;

// Used only when the HTTP layer reports the body cut at maxBody and no other failure.
constexpr char kTooLarge[] = "the API's answer is larger than 54 MiB: narrow the filter or read fewer rows";

// Never below 1 ms, so a deadline that has passed still gives a positive limit and the exchange
// ends at once: a deadline 250 ms away gives 250 ms, and one that passed 3 s ago gives 1 ms.
std::chrono::milliseconds left(MRPAPIClock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - MRPAPIClock::now());
  return std::max(ms, std::chrono::milliseconds(1));
}

// The POST every request and the probe make.
platform::HttpResponse post(MRPAPIClock::time_point deadline, const std::string& address, std::string body,
                            std::size_t maxBody) {
  platform::HttpRequest rq;
  rq.method = "POST";
  rq.url = "http://" + address + "/";
  rq.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
  rq.body = std::move(body);
  // The exchange is held to 120 s and never outlasts the caller's deadline; connecting gets at
  // most 10 s and never more than the exchange. With 4 s left, both limits are 4 s.
  rq.limit = std::min(kMRPAPIExchangeLimit, left(deadline));
  rq.connectLimit = std::min(kMRPAPIConnectLimit, rq.limit);
  rq.maxBody = maxBody;
  rq.direct = true;
  // `roundTrip` follows no redirect: a redirect is its status.
  return platform::roundTrip(rq);
}

// The text of an exchange that failed before a whole body came; empty when
// the body came.
std::string exchangeFailure(const platform::HttpResponse& r, MRPAPIClock::time_point deadline) {
  // Read after the exchange, so netWhy can say whether the deadline ran out.
  const bool late = MRPAPIClock::now() >= deadline;
  switch (r.failure) {
    // A refused connection means nothing reached the service, so mrpAPIDo gives this text no
    // outcome-unknown prefix.
    case HttpFailure::kConnect:
      return std::string(kMRPAPINotRunning);
    case HttpFailure::kNoAnswer:
      return "no answer from MRP-K/S's API (" + platform::netWhy(r, late) + ")";
    case HttpFailure::kBodyBroke:
      return "the API's answer broke off (" + platform::netWhy(r, late) + ")";
    case HttpFailure::kNone:
      break;
  }
  // A cut body is a failure even without a transport failure; an empty string means the whole body
  // came.
  return r.tooLarge ? kTooLarge : "";
}

}  // namespace

Result<MRPReply> mrpAPIDo(MRPAPIClock::time_point deadline, const std::string& address, std::string_view serviceKey,
                          const MRPRequest& request) {
  // A request that fails mrpAPIRequestOK is refused before any id is made or any byte is sent.
  if (auto st = mrpAPIRequestOK(request); !st) return st.error();
  // Imports (commands mrpAPIWrite knows) send the caller's request id; each read gets a fresh one
  // from mrpAPIID.
  const bool import = mrpAPIWrite(request.command) != nullptr;
  const std::string id = import ? request.requestId : mrpAPIID();
  auto body = mrpAPIBody(request, id);
  if (!body) return body.error();

  // Once the sealed body may have reached the service, an import's effect cannot be known, so
  // every failure after this point carries the prefix for imports and none for reads.
  const std::string prefix(import ? kMRPOutcomeUnknown : "");
  // Every request is sealed under a new varKey.
  auto r = post(deadline, address, mrpSeal(serviceKey, *body, mrpVarKey()), kMRPAPIBodyMax);
  if (r.failure == HttpFailure::kConnect || r.failure == HttpFailure::kNoAnswer)
    log::logf("mrp api: %s: %v", request.command, Error(r.error));
  // A refused connection is the one failure reported without the prefix, because the request never
  // left.
  if (std::string failed = exchangeFailure(r, deadline); !failed.empty())
    return fail(r.failure == HttpFailure::kConnect ? failed : prefix + failed);
  // Any status other than 200, redirects included, is a failure.
  if (r.status != 200) return fail(prefix + fmt("MRP-K/S's API answered HTTP %d", r.status));

  // mrpOpen verifies the MAC before decrypting and refuses a plain text above 40 MiB.
  auto plain = mrpOpen(serviceKey, r.body, kMRPAPIPlainMax);
  if (!plain) {
    log::logf("mrp api: %s: %v (%d bytes)", request.command, plain.error(), r.body.size());
    return fail(prefix + plain.error().message);
  }
  // The answer must name this command and this id, or it is refused.
  auto reply = mrpAPIAnswer(*plain, request.command, id);
  if (!reply) return fail(prefix + reply.error().message);
  return reply;
}

Result<bool> mrpAPIPlainServes(MRPAPIClock::time_point deadline, const std::string& address) {
  MRPRequest probe;
  probe.api = true;
  // A read sent inside an unsealed envelope: if the answer holds series data, the service serves
  // unencrypted requests.
  probe.command = "EXPCISRAD0";
  auto xml = mrpAPIBody(probe, mrpAPIID());
  if (!xml) return xml.error();
  std::string_view inner = *xml;
  // Drops the XML declaration that mrpAPIBody always writes first, so that the request element can
  // be nested in the plain envelope.
  inner = trimSpace(inner.substr(inner.find("?>") + 2));
  // At most the largest body is read, so one byte fewer is the bound here.
  auto r = post(deadline, address, "<mrpEnvelope><body>" + std::string(inner) + "</body></mrpEnvelope>",
                kMRPAPIBodyMax - 1);
  if (std::string failed = exchangeFailure(r, deadline); !failed.empty()) return fail(failed);
  // Only a SeriesList in the raw body counts; the HTTP status is not looked at.
  return r.body.find("<SeriesList") != std::string::npos;
}

Result<MRPReply> mrpAPIRun(const MRPConn& conn, const MRPKept& login, const MRPRequest& request) {
  // Every refusal from mrpAPIAllowed happens before anything is sent.
  if (auto st = mrpAPIAllowed(conn, login.apiKey, request, login.denied); !st) return st.error();
  auto out = mrpAPIDo(MRPAPIClock::now() + kMRPAPIRunLimit, conn.api, login.apiKey, request);
  // mrpAPIErrClean swaps an error that holds either secret for a fixed text and keeps the
  // outcome-unknown prefix.
  if (!out) return *mrpAPIErrClean(out.error(), login.password, login.apiKey);
  if (mrpAPILeaks(*out, login.password, login.apiKey)) {
    // An import may already have taken effect when its answer is withheld, so the failure carries
    // the prefix.
    const bool import = mrpAPIWrite(request.command) != nullptr;
    return fail(std::string(import ? kMRPOutcomeUnknown : "") + std::string(kMRPAPILeak));
  }
  // Only data and error are passed on; the reply's log stays in the agent.
  MRPReply reply;
  reply.data = std::move(out->data);
  reply.error = std::move(out->error);
  return reply;
}

}  // namespace orvik
