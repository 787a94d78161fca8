// API requests over real HTTP against the stand-in API service.
#include <gtest/gtest.h>


#include "exchange/mrp/mrp_api.h"
#include "exchange/mrp/mrp_envelope.h"
#include "exchange/mrp/mrp_leaks.h"
#include "mrpapi_standin/mrpapi_standin.h"
#include "support/log_capture.h"
#include "support/test_values.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

// Eight bytes plus 24 make a 32-byte key. The server and every client call here use this same key,
// so what one side seals the other opens.
const std::string kStandinKey = std::string("\x10\x32\x54\x76\x98\xba\xdc\xfe") + std::string(24, '\x3c');
// The password mixes non-ASCII bytes with the XML-special "&" and double quote, so the leak checks
// below must find it both raw and escaped.
const std::string kApiPassword = "Zna\xC4\x8Dka&\"heslo";
// TheRequestOnTheWire checks that an export goes out under a new id instead of this one, while an
// import keeps it.
const std::string kSentId = "ORQAAAAAAAAAAAAAAAA";

MRPRequest exportRequest() {
  MRPRequest r;
  r.api = true;
  r.command = "EXPCISRAD0";
  r.requestId = kSentId;
  return r;
}

MRPRequest importRequest() {
  MRPRequest r;
  r.api = true;
  r.command = "IMPFV0";
  r.requestId = kSentId;
  r.data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MRPKSData version='2.0'><IssuedInvoices><Invoice><UUID>1</UUID>"
           "</Invoice></IssuedInvoices></MRPKSData>";
  return r;
}

// Flattens a result into one string so that successes and failures share one table column. A
// failure gives its message; a reply gives "data=" plus, when the API reported an error, "
// error=code|class|message". For example, the "error" scenario gives "data=
// error=101|EMrpApi|Firma 7 neexistuje".
std::string outcome(const Result<MRPReply>& r) {
  if (!r) return r.error().message;
  std::string s = "data=" + r->data;
  if (r->error) s += " error=" + r->error->code + "|" + r->error->errorClass + "|" + r->error->message;
  return s;
}

// Each test gets its own server in the default scenario and its own log capture, so scenarios and
// recorded requests never carry over between tests.
class MRPAPIExchange : public ::testing::Test {
 protected:
  // The client takes an absolute deadline, so the limit is added to the current clock. The default
  // is 30 seconds; tests against a hanging server pass a shorter one.
  Result<MRPReply> run(const MRPRequest& r, std::chrono::milliseconds limit = 30s) {
    return mrpAPIDo(MRPAPIClock::now() + limit, server.address(), kStandinKey, r);
  }
  // A port nothing listens on.
  std::string closedAddress() {
    // The server is destroyed when this function returns, so its address no longer answers.
    mrpapistandin::Server gone(kStandinKey);
    return gone.address();
  }

  testing_support::LogCapture logs;
  mrpapistandin::Server server{kStandinKey};
};

TEST_F(MRPAPIExchange, TheRequestOnTheWire) {
  auto out = run(exportRequest());
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_NE(out->data.find("<SeriesList>"), std::string::npos);
  auto im = run(importRequest());
  ASSERT_TRUE(im) << im.error().message;
  EXPECT_EQ(im->data, "<ImportResult><Imported>1</Imported></ImportResult>");

  // The server keeps every request it received, in order, with the body already taken out of its
  // envelope.
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // Two requests arrive over two connections, matching the "connection: close" header each request
  // carries.
  EXPECT_EQ(server.connections(), 2);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/");
    EXPECT_EQ(r.headers.at("content-type"), "text/xml; charset=utf-8");
    EXPECT_EQ(r.headers.at("connection"), "close");
  }
  // An export goes out with a new id of its own, an import with the server's.
  EXPECT_NE(seen[0].requestId, kSentId);
  EXPECT_TRUE(isOrqId(seen[0].requestId)) << seen[0].requestId;
  // Rebuilding the body with the id the server saw gives the same bytes, so the id is the only
  // thing that changes for an export.
  EXPECT_EQ(seen[0].plain, *mrpAPIBody(exportRequest(), seen[0].requestId));
  EXPECT_EQ(seen[1].requestId, kSentId);
  EXPECT_EQ(seen[1].plain, *mrpAPIBody(importRequest(), kSentId));
}

// Each server scenario meets one export and one import. Most import failures carry the
// outcome-unknown prefix p and the export failures do not; the API's own error reply reads the
// same for both.
TEST_F(MRPAPIExchange, ScenarioTable) {
  const std::string p(kMRPOutcomeUnknown);
  // The "huge" and "bomb" scenarios are stopped at different sizes, 54 MiB and 40 MiB, and each
  // message names the limit it hit.
  const std::string big40 = "the API's answer is larger than 40 MiB: narrow the filter or read fewer rows";
  const std::string big54 = "the API's answer is larger than 54 MiB: narrow the filter or read fewer rows";
  struct Case {
    std::string scenario, exportWant, importWant;
  } cases[] = {
      {"otherkey", std::string(kMRPBadMAC), p + std::string(kMRPBadMAC)},
      {"wrongid", "the API's answer is not the answer to this request (EXPCISRAD0 \"ORQ0000000000000000\")",
       p + "the API's answer is not the answer to this request (IMPFV0 \"ORQ0000000000000000\")"},
      {"error", "data= error=101|EMrpApi|Firma 7 neexistuje", "data= error=101|EMrpApi|Firma 7 neexistuje"},
      {"redirect", "MRP-K/S's API answered HTTP 302", p + "MRP-K/S's API answered HTTP 302"},
      {"fail", "MRP-K/S's API answered HTTP 500", p + "MRP-K/S's API answered HTTP 500"},
      {"cut", "the API's answer broke off (connection failed)", p + "the API's answer broke off (connection failed)"},
      {"huge", big54, p + big54},
      {"bomb", big40, p + big40},
      {"doctype", std::string(kMRPNotEnvelope), p + std::string(kMRPNotEnvelope)},
      {"shortcode", std::string(kMRPPlainAnswer), p + std::string(kMRPPlainAnswer)},
      {"unencrypted", std::string(kMRPPlainAnswer), p + std::string(kMRPPlainAnswer)},
  };
  for (const auto& c : cases) {
    // A scenario holds for every later request until it is changed, so both calls of a case meet
    // it.
    server.setScenario(c.scenario);
    EXPECT_EQ(outcome(run(exportRequest())), c.exportWant) << c.scenario;
    EXPECT_EQ(outcome(run(importRequest())), c.importWant) << c.scenario;
  }
  // Only the start of the logged bad-MAC line is pinned; whatever follows " (" is left free.
  EXPECT_TRUE(logs.contains("mrp api: EXPCISRAD0: " + std::string(kMRPBadMAC) + " ("));
}

TEST_F(MRPAPIExchange, NoServiceAndNoAnswer) {
  const std::string address = closedAddress();
  auto refused = mrpAPIDo(MRPAPIClock::now() + 5s, address, kStandinKey, importRequest());
  // A refused connection gives the fixed not-running text, while the log keeps the address that
  // was tried.
  EXPECT_EQ(outcome(refused), kMRPAPINotRunning);
  EXPECT_TRUE(logs.contains("mrp api: IMPFV0: connect " + address));

  server.setScenario("hang");
  auto started = MRPAPIClock::now();
  // Against a hanging server each call ends at its 1.5-second deadline; only the import is marked
  // outcome-unknown.
  EXPECT_EQ(outcome(run(importRequest(), 1500ms)), "outcome_unknown: no answer from MRP-K/S's API (timed out)");
  EXPECT_EQ(outcome(run(exportRequest(), 1500ms)), "no answer from MRP-K/S's API (timed out)");
  // The 20-second bound sits far below the 30-second default, so only the given deadlines can end
  // both calls in time.
  EXPECT_LT(MRPAPIClock::now() - started, 20s);
}

// A stored connection with its password and key, in which EXPFV1 is the only approved read.
MRPKept keptFor(const std::string& address) {
  MRPKept k;
  k.conn.server = "localhost/3050";
  k.conn.database = "C:\\Mrp\\Data";
  k.conn.firm = 1;
  k.conn.user = "ORVIK";
  k.conn.api = address;
  k.conn.apiUser = "API";
  k.conn.apiReads = {"EXPFV1"};
  k.password = kApiPassword;
  k.apiKey = kStandinKey;
  return k;
}

TEST_F(MRPAPIExchange, RunDropsLeaksAndUnapprovedReads) {
  // The server gets the same password the kept connection holds; each leak scenario below must
  // then end in kMRPAPILeak.
  server.setPassword(kApiPassword);
  MRPKept kept = keptFor(server.address());
  const std::string leak(kMRPAPILeak);
  // The five scenarios match what mrpAPILeaks looks for: the password, the key in padded and
  // unpadded base64, and the key in lower- and upper-case hex.
  for (std::string scenario : {"leak-password", "leak-b64", "leak-b64bare", "leak-hex", "leak-HEX"}) {
    server.setScenario(scenario);
    EXPECT_EQ(outcome(mrpAPIRun(kept.conn, kept, exportRequest())), leak) << scenario;
    EXPECT_EQ(outcome(mrpAPIRun(kept.conn, kept, importRequest())), "outcome_unknown: " + leak) << scenario;
  }
  server.setScenario("ok");
  auto fine = mrpAPIRun(kept.conn, kept, exportRequest());
  ASSERT_TRUE(fine);
  // Without a leak the run succeeds, and its result, file list and log come back empty.
  EXPECT_TRUE(fine->result.empty() && fine->files.empty() && fine->log.empty());

  // The count is taken here to show that the two refusals below send nothing.
  const size_t sent = server.requests().size();
  MRPRequest invoices = exportRequest();
  // EXPFV0 is not in apiReads, so the run stops before any request is made.
  invoices.command = "EXPFV0";
  invoices.requestId.clear();
  EXPECT_EQ(outcome(mrpAPIRun(kept.conn, kept, invoices)),
            "EXPFV0 is not among the API's reads the administrator approved in orvik-mcp's window: nothing was sent");
  MRPRequest approved = invoices;
  approved.command = "EXPFV1";
  // A refusal recorded under this connection's id bars EXPFV1 even though EXPFV1 is approved.
  kept.denied = {kept.conn.id() + "/EXPFAKVY"};
  EXPECT_NE(outcome(mrpAPIRun(kept.conn, kept, approved)).find("lacks the right to read EXPFAKVY"), std::string::npos);
  EXPECT_EQ(server.requests().size(), sent);

  // Nothing of the secrets reached the log.
  for (const auto& line : logs.lines()) {
    // Each captured line is searched for the password by mrpLeaks, then placed in a reply's log
    // field so that mrpAPILeaks also looks for the key's encodings.
    EXPECT_FALSE(mrpLeaks(line, kApiPassword)) << line;
    MRPReply asLog;
    asLog.log = line;
    EXPECT_FALSE(mrpAPILeaks(asLog, kApiPassword, kStandinKey)) << line;
  }
}

TEST_F(MRPAPIExchange, PlainServiceProbe) {
  // The probe reports whether the server answers a request sent without encryption; failing to
  // reach the server is an error, not false.
  auto probe = [&] { return mrpAPIPlainServes(MRPAPIClock::now() + 10s, server.address()); };
  auto plain = probe();
  ASSERT_TRUE(plain);
  EXPECT_FALSE(*plain);  // an HTTP 400 page
  server.setScenario("unencrypted");
  EXPECT_TRUE(*probe());
  // The probe sends EXPCISRAD0 wrapped plainly in an envelope body, with no XML declaration
  // anywhere in it, as the absence of "?>" shows.
  EXPECT_EQ(server.requests().back().plain.rfind("<mrpEnvelope><body><mrpRequest><request command=\"EXPCISRAD0\"", 0),
            0u);
  EXPECT_EQ(server.requests().back().plain.find("?>"), std::string::npos);
  // An address nothing listens on gives the same not-running error as mrpAPIDo.
  EXPECT_EQ(mrpAPIPlainServes(MRPAPIClock::now() + 5s, closedAddress()).error().message, kMRPAPINotRunning);
}

}  // namespace
}  // namespace orvik
