/*
 * Tests the API client's rules without any network: which requests may be sent, the exact XML body
 * of a request, conversion of a declared charset to UTF-8, reading and matching a reply, request
 * ids, finding the password or key in a reply or an error, and naming a network failure. Most
 * tests are tables of cases run through one function, with each case's name or input streamed into
 * the failure message so a failing row can be found. The permission table relies on IMPFV0 being a
 * write, and WriteCommandIsInTheWriteTable pins that.
 */
#include "exchange/mrp/mrp_api.h"

#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "base/hex.h"
#include "platform/http_client.h"
#include "support/test_values.h"

namespace orvik {
namespace {

// Three bytes plus 29 make 32 bytes. The "31-byte key" case drops the first byte to show that any
// other length counts as no API set.
const std::string kServiceKey = std::string("\xfb\xef\xbe") + std::string(29, '\x07');

// This connection has an API address but no approved reads, so only requests that need no approval
// pass with it.
MRPConn apiConn() {
  MRPConn c;
  c.server = "localhost/3050";
  c.database = "C:\\Mrp\\Data";
  c.firm = 1;
  c.user = "ORVIK";
  c.api = "127.0.0.1:4500";
  c.apiUser = "API";
  return c;
}

MRPRequest apiRequest(const std::string& command) {
  MRPRequest r;
  r.api = true;
  r.command = command;
  return r;
}

TEST(MRPAPIRules, WhatMayBeSent) {
  const std::string noAPI = "no MRP-K/S API is set in orvik-mcp's window: nothing was sent";
  auto notApproved = [](const std::string& c) {
    return c + " is not among the API's reads the administrator approved in orvik-mcp's window: nothing was sent";
  };
  auto lacks = [](const std::string& a) {
    return "the MRP user lacks the right to read " + a +
           " (the command line's result 3): Orvik does not read it through the API instead; nothing was sent";
  };
  MRPConn conn = apiConn();
  // Refusals are written as connection id, slash, command, which ties a refusal to one connection.
  const std::string id = conn.id();
  MRPConn approved = conn;
  approved.apiReads = {"EXPFV0", "EXPFV1", "EXPFVPDF"};
  // An empty want marks a request the rules let through. The cases show these rules: a missing
  // address or a key that is not 32 bytes means no API; EXPCISRAD0 needs no approval but EXPFV0
  // does; a write passes even with a refusal on record; a refused EXPFAKVY bars both EXPFV1 and
  // EXPFVPDF, while a refused EXPFAKVYPDF bars only EXPFVPDF; a refusal with no connection id
  // counts for every connection, and one with another id counts for none.
  struct Case {
    const char* name;
    MRPConn conn;
    std::string key;
    MRPRequest request;
    std::vector<std::string> refusals;
    std::string want;
  } cases[] = {
      {"not API", conn, kServiceKey, [] { auto r = apiRequest("EXPCISRAD0"); r.api = false; return r; }(), {},
       "not an API request"},
      {"no address", [] { auto c = apiConn(); c.api.clear(); return c; }(), kServiceKey, apiRequest("EXPCISRAD0"), {}, noAPI},
      {"31-byte key", conn, kServiceKey.substr(1), apiRequest("EXPCISRAD0"), {}, noAPI},
      {"number series without any group", conn, kServiceKey, apiRequest("EXPCISRAD0"), {}, ""},
      {"invoices not approved", conn, kServiceKey, apiRequest("EXPFV0"), {}, notApproved("EXPFV0")},
      {"invoices approved", approved, kServiceKey, apiRequest("EXPFV0"), {}, ""},
      {"a write needs no approval", conn, kServiceKey, apiRequest("IMPFV0"), {id + "/EXPFAKVY"}, ""},
      {"EXPFAKVY refused bars EXPFV1", approved, kServiceKey, apiRequest("EXPFV1"), {id + "/EXPFAKVY"}, lacks("EXPFAKVY")},
      {"EXPFAKVY refused bars EXPFVPDF", approved, kServiceKey, apiRequest("EXPFVPDF"), {id + "/EXPFAKVY"},
       lacks("EXPFAKVY")},
      {"EXPFAKVYPDF refused bars EXPFVPDF", approved, kServiceKey, apiRequest("EXPFVPDF"), {id + "/EXPFAKVYPDF"},
       lacks("EXPFAKVYPDF")},
      {"EXPFAKVYPDF refused leaves EXPFV1", approved, kServiceKey, apiRequest("EXPFV1"), {id + "/EXPFAKVYPDF"}, ""},
      {"a refusal without connection", approved, kServiceKey, apiRequest("EXPFV1"), {"EXPFAKVY"}, lacks("EXPFAKVY")},
      {"a refusal of another connection", approved, kServiceKey, apiRequest("EXPFV1"), {"0123456789abcdef/EXPFAKVY"}, ""},
  };
  // errorOf reduces each result to its message, so the table compares plain strings.
  for (const auto& c : cases) EXPECT_EQ(errorOf(mrpAPIAllowed(c.conn, c.key, c.request, c.refusals)), c.want) << c.name;
}

TEST(MRPAPIRules, WriteCommandIsInTheWriteTable) {
  // The table above leans on IMPFV0 being a write; say so if it is renamed.
  ASSERT_NE(mrpAPIWrite("IMPFV0"), nullptr);
}

TEST(MRPAPIRules, RequestXml) {
  MRPRequest r = apiRequest("EXPFV1");
  r.from = 1;
  r.to = 1000;
  // The filter comes out sorted by byte value, with upper case first, so the order is "B", "a",
  // "b<" regardless of the order given here.
  r.filter = {{"b<", "x&\"y"}, {"B", "z"}, {"a", "\xC4\x8D"}};
  // The body opens with the UTF-8 declaration and CRLF and ends with CRLF. In the name attribute
  // "<" becomes "&lt;", and in text "&" and the double quote become "&amp;" and "&#34;".
  auto body = mrpAPIBody(r, "ORQ0011223344556677");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<mrpRequest><request command=\"EXPFV1\" "
            "requestId=\"ORQ0011223344556677\"/><data><paging><RowFrom>1</RowFrom><RowTo>1000</RowTo></paging><filter>"
            "<fltvalue name=\"B\">z</fltvalue><fltvalue name=\"a\">\xC4\x8D</fltvalue><fltvalue name=\"b&lt;\">"
            "x&amp;&#34;y</fltvalue></filter></data></mrpRequest>\r\n");
  // With no paging and no filter, the data element is still written, but empty.
  EXPECT_EQ(*mrpAPIBody(apiRequest("EXPCISRAD0"), "ORQ0"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<mrpRequest><request command=\"EXPCISRAD0\" "
            "requestId=\"ORQ0\"/><data></data></mrpRequest>\r\n");

  MRPRequest im = apiRequest("IMPFV0");
  // The import payload loses its leading blanks, its own declaration and its trailing line break.
  // Its single windows-1250 byte becomes a two-byte UTF-8 sequence before the payload is placed
  // inside data.
  im.data = "  <?xml version='1.0' encoding='windows-1250'?>\r\n<MRPKSData>\x9A</MRPKSData>\n";
  EXPECT_EQ(*mrpAPIBody(im, "ORQ1"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<mrpRequest><request command=\"IMPFV0\" "
            "requestId=\"ORQ1\"/><data><MRPKSData>\xC5\xA1</MRPKSData></data></mrpRequest>\r\n");
  // A charset the converter does not know makes the whole body fail, rather than the bytes being
  // passed through.
  im.data = "<?xml version=\"1.0\" encoding=\"koi8-r\"?><MRPKSData/>";
  EXPECT_FALSE(mrpAPIBody(im, "ORQ1"));
}

// mrpUTF8 removes a declaration only when it opens the text after blanks, and it also drops
// trailing blanks. It converts under the windows-1250 spellings shown and leaves bytes untouched
// under a UTF-8 declaration, even bytes that are not valid UTF-8. Blanks around "=" are accepted,
// and an unknown charset is an error.
TEST(MRPAPIRules, UTF8Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<a/>", "<a/>"},
      {" \r\n<?xml version=\"1.0\"?>\n<a/>\n", "<a/>"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\x9A</a>", "<a>\x9A</a>"},
      {"<?xml version=\"1.0\" encoding=\"cp1250\"?><a>\x9A</a>", "<a>\xC5\xA1</a>"},
      {"<?xml version=\"1.0\" encoding='Windows-1250'?><a>\x8A</a>", "<a>\xC5\xA0</a>"},
      // A ">" before "?>" means there is no declaration to remove.
      {"<?xml a=\">\" encoding=\"cp1250\"?><a/>", "<?xml a=\">\" encoding=\"cp1250\"?><a/>"},
      {"<?xml version=\"1.0\" encoding = \"cp1250\"?><a>x</a>", "<a>x</a>"},
      {"text <?xml encoding=\"cp1250\"?>", "text <?xml encoding=\"cp1250\"?>"},
      {"<?xml version=\"1.0\" encoding=\"latin2\"?><a/>", "error"},
  };
  for (const auto& c : cases) {
    auto got = mrpUTF8(c.in);
    // A failure is shown as the word "error", which the last case expects.
    EXPECT_EQ(got ? *got : "error", c.want) << c.in;
  }
}

// Builds an answer up to the request element inside status; the inner text closes status and adds
// the rest. The defaults equal the command and id that AnswerTable reads against, so changing
// either one makes a mismatched answer.
std::string response(const std::string& inner, const std::string& command = "EXPFV1",
                     const std::string& id = "ORQ0011223344556677") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<mrpResponse><status><request command=\"" + command +
         "\" requestId=\"" + id + "\"/>" + inner;
}

// The data element's text and the error message are trimmed at both ends but keep their inner line
// breaks. After the root only blanks and comments may follow: another element, text or a
// processing instruction gives notOne, while an unclosed tag or a DOCTYPE gives notResponse.
TEST(MRPAPIRules, AnswerTable) {
  const std::string notResponse = "the API's answer is not an mrpResponse";
  const std::string notOne = "the API's answer is not one mrpResponse";
  // response() starts with the 38-character declaration and a CRLF, 40 characters in all, so
  // substr(40) keeps only what follows them. A wrong command or id is quoted back as answered, and
  // with no status both quoted values are empty.
  struct Case {
    std::string answer, want;
  } cases[] = {
      {response("</status><data>\n <Invoices><I a=\"1\">x</I></Invoices>\n</data></mrpResponse>"),
       "data=<Invoices><I a=\"1\">x</I></Invoices>"},
      {response("<error errorCode=\"12\" errorClass=\"EMRP\"><errorMessage> No such\nfirm </errorMessage></error>"
                "</status><data/></mrpResponse>"),
       "data= error=12|EMRP|No such\nfirm"},
      {response("</status><data>x</data></mrpResponse>\r\n<!-- end -->\n"), "data=x"},
      {response("</status><data>x</data></mrpResponse><mrpResponse/>"), notOne},
      {response("</status><data>x</data></mrpResponse>tail"), notOne},
      {response("</status><data>x</data></mrpResponse><?pi x?>"), notOne},
      {response("</status><data>x</data></mrpResponse><a"), notResponse},
      {"<!DOCTYPE mrpResponse>" + response("</status><data>x</data></mrpResponse>").substr(40), notResponse},
      {"<mrpEnvelope/>", notResponse},
      {"", notResponse},
      {response("</status><data/></mrpResponse>", "EXPFV0"),
       "the API's answer is not the answer to this request (EXPFV0 \"ORQ0011223344556677\")"},
      {response("</status><data/></mrpResponse>", "EXPFV1", "ORQ0"),
       "the API's answer is not the answer to this request (EXPFV1 \"ORQ0\")"},
      {"<mrpResponse><data>x</data></mrpResponse>", "the API's answer is not the answer to this request ( \"\")"},
      {"<?xml version=\"1.0\" encoding=\"latin2\"?><mrpResponse/>",
       "the API's answer has a charset MRP-K/S does not write"},
      {"<?xml version=\"1.0\" encoding=\"windows-1250\"?>" +
           response("</status><data>\x9A</data></mrpResponse>").substr(40),
       "data=\xC5\xA1"},
  };
  for (const auto& c : cases) {
    // Every answer is read against command EXPFV1 and id "ORQ0011223344556677", the defaults of
    // response().
    auto r = mrpAPIAnswer(c.answer, "EXPFV1", "ORQ0011223344556677");
    std::string got;
    if (!r) {
      got = r.error().message;
    } else {
      got = "data=" + r->data;
      if (r->error) got += " error=" + r->error->code + "|" + r->error->errorClass + "|" + r->error->message;
    }
    EXPECT_EQ(got, c.want) << c.answer;
  }
}

// Two ids taken one after the other must differ, and each must pass both id checks.
TEST(MRPAPIRules, RequestIds) {
  std::string a = mrpAPIID(), b = mrpAPIID();
  EXPECT_TRUE(isOrqId(a)) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(mrpRequestIdOK(a));
}

TEST(MRPAPIRules, LeaksOfPasswordOrKey) {
  const std::string password = "Tajne&heslo1";
  const std::string b64 = base64Encode(kServiceKey);
  // A 32-byte key gives 44 base64 characters with one "=" of padding, so the bare form below
  // really differs from the padded one.
  ASSERT_EQ(b64.back(), '=');
  const std::string bare = b64.substr(0, b64.find('='));
  std::string upperHex = hexLower(kServiceKey);
  // The upper-case hex is built by hand from hexLower's output.
  for (char& c : upperHex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    MRPReply reply;
    // The password is found even when XML-escaped, and in the error message. The key is found in
    // each encoding, in the error class, and in hex split at character 30 between data and log.
    // The first 40 of the 43 bare base64 characters are not enough to count as a leak.
    bool leaks;
  } cases[] = {
      {"clean", {.log = "ok", .data = "<a>x</a>"}, false},
      {"password in data", {.data = "<a>Tajne&amp;heslo1</a>"}, true},
      {"password in the error message",
       {.data = "", .error = MRPAPIError{"1", "E", "bad Tajne&heslo1"}}, true},
      {"key in base64", {.data = "<k>" + b64 + "</k>"}, true},
      {"key in base64 without padding", {.data = "<k>" + bare + "</k>"}, true},
      {"key in lower-case hex", {.log = "key " + hexLower(kServiceKey)}, true},
      {"key in upper-case hex", {.data = "<k>" + upperHex + "</k>"}, true},
      {"key in hex across data and log", {.log = upperHex.substr(30), .data = upperHex.substr(0, 30)}, true},
      {"key in the error class", {.error = MRPAPIError{"1", bare, "m"}}, true},
      {"a part of the key", {.data = bare.substr(0, 40)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(mrpAPILeaks(c.reply, password, kServiceKey), c.leaks) << c.name;
  // An empty key or password is not searched for: with no key even the key's own base64 passes,
  // and an empty password does not match every reply.
  EXPECT_FALSE(mrpAPILeaks({.data = b64}, password, ""));
  EXPECT_FALSE(mrpAPILeaks({.data = "x"}, "", kServiceKey));
}

// mrpAPIErrClean passes "no error" and errors free of secrets through unchanged. An error holding
// the password or the key's base64 is replaced by a fixed text that keeps any "outcome_unknown: "
// prefix.
TEST(MRPAPIRules, ErrorsWithSecretsAreWithheld) {
  const std::string password = "Tajne&heslo1";
  auto clean = [&](std::optional<Error> e) {
    auto out = mrpAPIErrClean(e, password, kServiceKey);
    return out ? out->message : "<none>";
  };
  EXPECT_EQ(clean(std::nullopt), "<none>");
  EXPECT_EQ(clean(Error("MRP-K/S's API answered HTTP 500")), "MRP-K/S's API answered HTTP 500");
  EXPECT_EQ(clean(Error("the API's answer is not the answer to this request (Tajne&heslo1 \"x\")")),
            "the API's error holds the MRP password or the API's key and is not shown");
  EXPECT_EQ(clean(Error("outcome_unknown: the API's answer is not the answer to this request (EXPFV0 \"" +
                        base64Encode(kServiceKey) + "\")")),
            "outcome_unknown: the API's error holds the MRP password or the API's key and is not shown");
}

TEST(MRPAPIRules, NetworkReasons) {
  using platform::HttpResponse;
  // Builds a no-answer failure from the given text, timeout flag and late flag, and returns the
  // reason netWhy gives for it.
  auto why = [](std::string text, bool timedOut = false, bool late = false) {
    HttpResponse r;
    r.failure = HttpResponse::Failure::kNoAnswer;
    r.error = std::move(text);
    r.timedOut = timedOut;
    return platform::netWhy(r, late);
  };
  EXPECT_EQ(why("read: timed out"), "timed out");
  // The timeout flag and the late flag both win over the text: the same "end of stream" reads
  // "timed out" when late and "connection failed" otherwise.
  EXPECT_EQ(why("read: WinHTTP error", true), "timed out");
  EXPECT_EQ(why("read: end of stream", false, true), "timed out");
  // A refused connection and both resolver wordings for an unknown host are recognised from the
  // text. Anything else falls back to "connection failed".
  EXPECT_EQ(why("connect 127.0.0.1:1: Connection refused"), "connection refused");
  EXPECT_EQ(why("dial tcp: lookup x: no such host"), "unknown server name");
  EXPECT_EQ(why("resolve x: Host not found (authoritative)"), "unknown server name");
  EXPECT_EQ(why("read: end of stream"), "connection failed");
}

}  // namespace
}  // namespace orvik
