/*
 * These tests drive onixDo and onixCheck through FakeHttp, which records each HttpRequest and
 * returns one preset HttpResponse, so no network is touched. They check what goes out (URL,
 * headers, time limits, body), which requests are refused before anything is sent, how client
 * failures become error text and the unknown flag that says a write may have happened, how
 * Retry-After reaches the answer, and that the token never shows in an answer, its JSON or a log
 * line. The JSON form of ONIXAnswer and the probe's outcomes are covered too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_text.h"
#include "calls/codec.h"
#include "exchange/onix/onix_exchange.h"
#include "exchange/onix/onix_rules.h"
#include "support/log_capture.h"

namespace orvik::onix {
namespace {

using namespace std::chrono_literals;
using platform::HttpRequest;
using platform::HttpResponse;
using Failure = HttpResponse::Failure;

// kBase ends in a slash; request URLs are kBase with the path appended as given.
constexpr char kBase[] = "http://onix.local:8080/ONIX_API/api/v1/";
constexpr char kDatabase[] = "Firma_2024";
// Characters that JSON writers escape, so that an echo may not show it as is.
constexpr char kToken[] = "onx_Zk/9<q>+Ab\"c.Firma_2024";

// Records what onixDo hands the HTTP client and answers what a test set.
class FakeHttp {
 public:
  // Every call gets this same reply, while seen grows by one request per call.
  HttpResponse reply;
  std::vector<HttpRequest> seen;

  // The function captures this, so it is valid only while this FakeHttp lives.
  HttpSend send() {
    return [this](const HttpRequest& rq) {
      seen.push_back(rq);
      return reply;
    };
  }
};

// A response with a status and no failure; retryAfter stays empty unless given.
HttpResponse answer(int status, std::string body, std::string retryAfter = "") {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.retryAfter = std::move(retryAfter);
  return r;
}

// A response with no status, carrying the client's failure kind, its raw text and whether it timed
// out.
HttpResponse failure(Failure f, std::string text, bool timedOut = false) {
  HttpResponse r;
  r.failure = f;
  r.error = std::move(text);
  r.timedOut = timedOut;
  return r;
}

// log captures the log lines written during each test, so expectNoToken can search them.
class ONIXExchange : public ::testing::Test {
 protected:
  FakeHttp http;
  testing_support::LogCapture log;

  // The deadline is now plus within, 10 minutes unless a test narrows it.
  ONIXAnswer run(const std::string& method, const std::string& path, const std::string& body = "",
                 std::chrono::milliseconds within = 10min) {
    return onixDo(Clock::now() + within, kBase, kDatabase, kToken, method, path, body, http.send());
  }

  // Neither the answer's JSON nor the log holds the token, as it stands or
  // JSON-escaped.
  void expectNoToken(const ONIXAnswer& a) {
    // jsonString returns the value in quotes; dropping the first and last character leaves just
    // the escaped form to search for.
    std::string escaped = jsonString(kToken);
    escaped = escaped.substr(1, escaped.size() - 2);
    // An answer that cannot be encoded gives "", which passes the search trivially.
    std::string wire = encodeValue(a).value_or("");
    EXPECT_EQ(wire.find(kToken), std::string::npos) << wire;
    EXPECT_EQ(wire.find(escaped), std::string::npos) << wire;
    for (const std::string& line : log.lines()) {
      EXPECT_EQ(line.find(kToken), std::string::npos) << line;
      EXPECT_EQ(line.find(escaped), std::string::npos) << line;
    }
  }
};

std::string header(const HttpRequest& rq, const std::string& name) {
  for (const auto& [k, v] : rq.headers)
    if (k == name) return v;
  return "<none>";
}

TEST_F(ONIXExchange, SendsTheRequestDirectlyWithTheConnectionsHeaders) {
  http.reply = answer(200, R"([{"Id":7}])");
  ONIXAnswer a = run("GET", "documents/1000016?pageSize=100");
  ASSERT_EQ(http.seen.size(), 1u);
  const HttpRequest& rq = http.seen[0];
  EXPECT_EQ(rq.method, "GET");
  EXPECT_EQ(rq.url, std::string(kBase) + "documents/1000016?pageSize=100");
  EXPECT_TRUE(rq.direct);
  EXPECT_FALSE(rq.checkCert);  // the usual verification
  EXPECT_EQ(rq.maxBody, kMaxAnswer);
  EXPECT_EQ(rq.limit, 120s);  // a later deadline does not stretch an exchange
  EXPECT_LE(rq.connectLimit, rq.limit);
  // A GET carries exactly three headers; Content-Type appears only with a body.
  EXPECT_EQ(rq.headers.size(), 3u);
  EXPECT_EQ(header(rq, "Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(header(rq, "DatabasePath"), kDatabase);
  EXPECT_EQ(header(rq, "Accept"), "application/json");
  EXPECT_TRUE(rq.body.empty());

  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(a.body.value(), R"([{"Id":7}])");
  EXPECT_EQ(a.database, kDatabase);
  EXPECT_EQ(a.conn, onixConn(kBase, kDatabase));
  EXPECT_EQ(a.err, "");
  EXPECT_FALSE(a.unknown);

  // A write carries its JSON; a nearer deadline bounds the exchange.
  http.reply = answer(201, "{}");
  // With a 30 s deadline the exchange limit must fall between 25 and 30 s, leaving room for time
  // spent before sending.
  a = run("POST", "partners", R"({"Name":"Nový"})", 30s);
  ASSERT_EQ(http.seen.size(), 2u);
  EXPECT_EQ(http.seen[1].method, "POST");
  EXPECT_EQ(http.seen[1].body, R"({"Name":"Nový"})");
  EXPECT_EQ(header(http.seen[1], "Content-Type"), "application/json; charset=utf-8");
  EXPECT_LE(http.seen[1].limit, 30s);
  EXPECT_GT(http.seen[1].limit, 25s);
  EXPECT_EQ(a.code, 201);
  expectNoToken(a);
}

TEST_F(ONIXExchange, RefusedBeforeAnythingIsSent) {
  // Each case must fail before the client is called: no status, no body, unknown false, while
  // database and conn are still filled in.
  struct Case {
    const char* what;
    std::string method, path, body;
    std::string base;
    std::chrono::milliseconds within;
    std::string err;
  } cases[] = {
      {"path", "GET", "users", "", kBase, 10min,
       "the ONIX API reads only documents, partners, enclosures, internalaccounting, pricinglists, "
       "stockitembatchproperties, stockitemgroups, stockitems, stocks"},
      {"method", "DELETE", "documents/5", "", kBase, 10min, "only GET, POST and PATCH reach the ONIX API"},
      {"size", "POST", "partners", std::string(kMaxRequest + 1, ' '), kBase, 10min,
       "the request is larger than 8 MiB"},
      // A kept address that is no base address could make the path a query.
      {"base", "GET", "documents", "", "http://onix.local/x?a=", 10min,
       "not an address of the ONIX API (http://server/ONIX_API)"},
      {"deadline", "POST", "partners", "{}", kBase, -1ms, "the ONIX API is not reachable (timed out)"},
  };
  // The deadline case uses -1 ms, already past, and still reads as not reachable (timed out) with
  // unknown false, since nothing went out.
  for (const auto& c : cases) {
    ONIXAnswer a = onixDo(Clock::now() + c.within, c.base, kDatabase, kToken, c.method, c.path, c.body, http.send());
    EXPECT_EQ(a.err, c.err) << c.what;
    EXPECT_FALSE(a.unknown) << c.what;
    EXPECT_EQ(a.code, 0) << c.what;
    EXPECT_FALSE(a.body.present()) << c.what;
    EXPECT_EQ(a.database, kDatabase) << c.what;
    EXPECT_EQ(a.conn, onixConn(c.base, kDatabase)) << c.what;
  }
  // None of the refused cases reached the client.
  EXPECT_TRUE(http.seen.empty());

  // Exactly 8 MiB goes out.
  http.reply = answer(201, "{}");
  // kMaxRequest bytes pass while kMaxRequest + 1 above is refused, so the limit is inclusive.
  EXPECT_EQ(run("POST", "partners", std::string(kMaxRequest, ' ')).code, 201);
  EXPECT_EQ(http.seen.size(), 1u);
}

TEST_F(ONIXExchange, FailuresTellWhetherAWriteMayHaveHappened) {
  const std::string tooLarge = "the ONIX API's answer is larger than 32 MiB: ask for fewer records ($select, pageSize)";
  // tooLarge with status 200 stands for an answer cut off at kMaxAnswer.
  HttpResponse big = answer(200, "");
  big.tooLarge = true;
  struct Case {
    const char* method;
    const char* path;
    HttpResponse reply;
    std::string err;
    bool unknown;
  } cases[] = {
      {"GET", "documents", failure(Failure::kConnect, "connect onix.local:8080: Connection refused"),
       "the ONIX API is not reachable (connection refused)", false},
      {"POST", "partners", failure(Failure::kConnect, "resolve onix.local: Host not found (authoritative)"),
       "the ONIX API is not reachable (unknown server name)", false},
      {"PATCH", "documents/5", failure(Failure::kConnect, "tls onix.local:8080: certificate verify failed"),
       "the ONIX API is not reachable (connection failed)", false},
      {"GET", "documents", failure(Failure::kNoAnswer, "read: end of stream"),
       "the ONIX API is not reachable (connection failed)", false},
      {"POST", "partners", failure(Failure::kNoAnswer, "read: end of stream"),
       "no answer from the ONIX API (connection failed)", true},
      {"PATCH", "documents/5", failure(Failure::kNoAnswer, "read: timed out", true),
       "no answer from the ONIX API (timed out)", true},
      {"GET", "documents", failure(Failure::kBodyBroke, "read: partial message"),
       "the ONIX API's answer broke off (connection failed)", false},
      {"POST", "documents/3", failure(Failure::kBodyBroke, "read: timed out", true),
       "the ONIX API's answer broke off (timed out)", true},
      {"GET", "stocks", big, tooLarge, false},
      {"PATCH", "documents/5", big, tooLarge, true},
  };
  // A connect failure is never unknown; no answer is unknown only for writes, and for a GET it
  // reads as not reachable; a broken-off body or a too-large answer is unknown only for writes.
  // Example: POST with kNoAnswer "read: end of stream" gives "no answer from the ONIX API
  // (connection failed)" and unknown true.
  for (const auto& c : cases) {
    http.reply = c.reply;
    ONIXAnswer a = run(c.method, c.path, c.method == std::string("GET") ? "" : "{}");
    EXPECT_EQ(a.err, c.err) << c.method << " " << c.reply.error;
    EXPECT_EQ(a.unknown, c.unknown) << c.method << " " << c.reply.error;
    EXPECT_EQ(a.code, 0);
    EXPECT_FALSE(a.body.present());
    EXPECT_EQ(a.conn, onixConn(kBase, kDatabase));
    expectNoToken(a);
  }
  // The log keeps the client's raw text, prefixed with the method and, for a broken body,
  // "answer".
  EXPECT_TRUE(log.contains("onix api: POST: read: end of stream"));
  EXPECT_TRUE(log.contains("onix api: GET answer: read: partial message"));
}

TEST_F(ONIXExchange, ErrorStatusesAreAnswersAndRetryAfterIsPassedOn) {
  struct Case {
    int status;
    std::string retryAfter;
    std::string err;
  } cases[] = {
      {503, "30", "retry-after 30"},
      {503, " 120 ", "retry-after 120"},
      {503, "0030", "retry-after 30"},
      {503, "Wed, 21 Oct 2026 07:28:00 GMT", ""},
      {503, "-5", ""},
      {503, "1.5", ""},
      {503, "", ""},
      {429, "30", ""},
      {500, "30", ""},
      {404, "", ""},
      {302, "", ""},  // a redirect is the answer
  };
  // Only a 503 passes Retry-After on, and only as whole seconds: " 120 " is trimmed to 120, "0030"
  // becomes 30, while a date, "-5", "1.5" or an empty value give "". Code and body are passed on
  // in every case.
  for (const auto& c : cases) {
    http.reply = answer(c.status, R"({"Message":"busy"})", c.retryAfter);
    ONIXAnswer a = run("POST", "documents/3", "{}");
    EXPECT_EQ(a.err, c.err) << c.status << " " << c.retryAfter;
    EXPECT_EQ(a.code, c.status);
    EXPECT_EQ(a.body.value(), R"({"Message":"busy"})");
    EXPECT_FALSE(a.unknown);
  }
}

TEST_F(ONIXExchange, AnAnswerRepeatingTheTokenIsWithheld) {
  // The bodies hold the token raw, escaped without its opening quote, as a full JSON string value,
  // and as a JSON key.
  std::string escaped = jsonString(kToken);  // quotes included
  const std::string bodies[] = {
      std::string("Invalid token ") + kToken,
      R"({"Message":"Invalid token )" + escaped.substr(1),
      R"({"Details":[{"Token":)" + escaped + "}]}",
      "{" + escaped + R"(:"the key"})",
  };
  // The length of kWithheld is pinned, so a change to its text shows here.
  EXPECT_EQ(kWithheld.size(), 57u);
  for (const std::string& body : bodies) {
    http.reply = answer(401, body);
    ONIXAnswer a = run("GET", "documents");
    EXPECT_EQ(a.code, 401);
    EXPECT_EQ(a.body.value(), kWithheld) << body;
    expectNoToken(a);
  }
  // Whatever else the answer says.
  http.reply = answer(503, std::string("retry ") + kToken, "30");
  ONIXAnswer a = run("GET", "documents");
  EXPECT_EQ(a.err, "retry-after 30");
  EXPECT_EQ(a.body.value(), kWithheld);
  // Others pass as received.
  http.reply = answer(200, R"({"Token":"onx_other.Firma_2024"})");
  EXPECT_EQ(run("GET", "documents").body.value(), R"({"Token":"onx_other.Firma_2024"})");
}

TEST(ONIXAnswerJSON, MembersInOrderBodyAsBase64OrNull) {
  ONIXAnswer a;
  a.code = 200;
  a.body = Bytes(std::string("[]"));
  a.database = "Firma";
  a.conn = "ce774bb3d56c9131";
  // Members come in a fixed order, and the body is base64: "[]" is the bytes 0x5B 0x5D, which
  // encode as "W10=".
  EXPECT_EQ(encodeValue(a).value_or(""),
            R"({"Code":200,"Body":"W10=","Database":"Firma","Conn":"ce774bb3d56c9131","Err":"","Unknown":false})");
  ONIXAnswer none;
  none.err = "no_connection";
  none.unknown = true;
  EXPECT_EQ(encodeValue(none).value_or(""),
            R"({"Code":0,"Body":null,"Database":"","Conn":"","Err":"no_connection","Unknown":true})");
  // An empty body is a body.
  ONIXAnswer empty;
  empty.code = 204;
  empty.body = Bytes(std::string());
  EXPECT_NE(encodeValue(empty).value_or("").find(R"("Body":"")"), std::string::npos);

  // Decoding the encoded form restores code, body bytes and conn.
  auto back = decodeValue<ONIXAnswer>(encodeValue(a).value_or(""));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->code, 200);
  EXPECT_EQ(back->body.value(), "[]");
  EXPECT_EQ(back->conn, a.conn);
}

TEST(ONIXCheck, ProbeOutcomes) {
  // After two leading spaces come 298 x's and a tail; the expected problem keeps only the 298 x's,
  // with the spaces trimmed and the tail cut off.
  const std::string long404 = "  " + std::string(298, 'x') + "yz-cut-here";
  struct Case {
    const char* what;
    HttpResponse reply;
    std::string problem;
    int status;
  } cases[] = {
      {"agendas", answer(200, R"([{"Id":1,"Name":"Faktúry vydané"}])"), "", 200},
      {"no agenda", answer(200, "[]"), "HTTP 200 []", 200},
      {"sign-in page", answer(200, "<html>\r\n</html>"), "HTTP 200 <html>\r\n</html>", 200},
      {"token refused", answer(401, "  Unauthorized\n"), "HTTP 401 Unauthorized", 401},
      {"no database", answer(500, R"({"Message":"Database 'X' does not exist."})"),
       R"(HTTP 500 {"Message":"Database 'X' does not exist."})", 500},
      {"long answer", answer(404, long404), "HTTP 404 " + std::string(298, 'x'), 404},
      {"busy", answer(503, "", "30"), "HTTP 503 ", 503},
      {"unreachable", failure(Failure::kConnect, "connect x: Connection refused"),
       "the ONIX API is not reachable (connection refused)", 0},
      {"lost", failure(Failure::kNoAnswer, "read: end of stream"), "the ONIX API is not reachable (connection failed)",
       0},
  };
  // Each probe is one bodiless GET of documents/types within the 30 s deadline. The problem is ""
  // only for a non-empty JSON list; otherwise it is "HTTP", the status and the trimmed body, or
  // the connection text with status 0.
  for (const auto& c : cases) {
    FakeHttp http;
    http.reply = c.reply;
    ONIXCheck r = onixCheck(Clock::now() + 30s, kBase, kDatabase, kToken, http.send());
    EXPECT_EQ(r.problem, c.problem) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    ASSERT_EQ(http.seen.size(), 1u) << c.what;
    EXPECT_EQ(http.seen[0].method, "GET");
    EXPECT_EQ(http.seen[0].url, std::string(kBase) + "documents/types");
    EXPECT_TRUE(http.seen[0].body.empty());
    EXPECT_LE(http.seen[0].limit, 30s);
  }
  // An echoed token never reaches the problem text.
  FakeHttp http;
  http.reply = answer(401, std::string("bad token ") + kToken);
  ONIXCheck r = onixCheck(Clock::now() + 30s, kBase, kDatabase, kToken, http.send());
  // An echoed token makes the probe report kWithheld in place of the body.
  EXPECT_EQ(r.problem, "HTTP 401 " + std::string(kWithheld));
}

}  // namespace
}  // namespace orvik::onix
