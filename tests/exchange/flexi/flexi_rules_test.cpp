/*
 * Table-driven checks of the rules applied before any exchange. normalizeFlexiURL handles server
 * addresses and flexiPathOK handles method and path. flexiAgenda, flexiCompany and hostOnly take
 * parts of a path or host, flexiLoopback and flexiLocal sort hosts, and flexiBodyOK judges bodies.
 * errorOf turns each result into its error text, which is empty when the input is accepted, so one
 * comparison covers both outcomes.
 */
#include <gtest/gtest.h>

#include <string>

#include "exchange/flexi/flexi_rules.h"
#include "support/test_values.h"

namespace orvik::flexi {
namespace {

// Addresses are read as an HTTP client reads them: scheme and host are lower-cased, spaces
// trimmed, a trailing slash or a /c/ or /flexi path dropped, and the scheme's default port (443
// for https, 80 for http) dropped. A backslash ends the host, so a backslash before @ leaves a
// path and gets the path message. A plain @ makes userinfo, which is not a server address.
TEST(FlexiRules, ServerAddresses) {
  struct Case {
    const char* in;
    const char* out;  // normalised, or the error text
    bool ok;
  } cases[] = {
      {"flexi.example.cz", "https://flexi.example.cz", true},
      {"  HTTPS://Flexi.Example.CZ:5434/  ", "https://flexi.example.cz:5434", true},
      {"https://flexi.example.cz/c/", "https://flexi.example.cz", true},
      {"https://flexi.example.cz/flexi", "https://flexi.example.cz", true},
      {"https://[FD00::1]:5434", "https://[fd00::1]:5434", true},
      {"http://localhost:5434", "http://localhost:5434", true},
      {"http://127.0.0.1", "http://127.0.0.1", true},
      {"http://[::1]:80", "http://[::1]", true},  // the default port is no port
      // Read as the HTTP client reads it.
      {"https://Flexi.Example.CZ:443", "https://flexi.example.cz", true},
      {"https://%66lexi.example.cz:5434", "https://flexi.example.cz:5434", true},
      {"https://flexi.example.cz\\c", "https://flexi.example.cz", true},
      {"http://0x7f.1:5434", "http://127.0.0.1:5434", true},
      {"http://[::ffff:127.0.0.1]", "http://[::ffff:7f00:1]", true},
      {"https://evil.example\\@flexi.example.cz",
       "give only the server's address (https://firma.flexibee.eu:5434), without a path", false},
      {"https://flexi.example.cz%2f@evil.example", "not a server address", false},
      {"http://localhost\\@evil.example",
       "give only the server's address (https://firma.flexibee.eu:5434), without a path", false},
      {"http://localhost@evil.example", "not a server address", false},
      {"https://flexi.example.cz:0", "not a server address", false},
      {"https:\\\\flexi.example.cz",
       "give only the server's address (https://firma.flexibee.eu:5434), without a path", false},
      {"wss://flexi.example.cz", "only https", false},
      {"http://flexi.example.cz", "only https: a password is never sent unencrypted", false},
      {"http://192.168.1.5", "only https: a password is never sent unencrypted", false},
      {"ftp://flexi.example.cz", "only https", false},
      {"https://flexi.example.cz/c/firma",
       "give only the server's address (https://firma.flexibee.eu:5434), without a path", false},
      {"https://user:pw@flexi.example.cz", "not a server address", false},
      {"https://flexi.example.cz?x=1", "not a server address", false},
      {"https://flexi.example.cz#top", "not a server address", false},
      {"https://", "not a server address", false},
      {"https://flexi_example.cz", "not a server address", false},
      {"https://flexi.example.cz:99999", "not a server address", false},
      {"https://flexi.exa\nmple.cz", "not a server address", false},
  };
  // has_value is asserted first, so *r or r.error() is only read on the side that holds a value.
  // Plain http passes only for the loopback hosts in the table; a 192.168 host over http is still
  // refused.
  for (const auto& c : cases) {
    auto r = normalizeFlexiURL(c.in);
    ASSERT_EQ(r.has_value(), c.ok) << c.in;
    EXPECT_EQ(c.ok ? *r : r.error().message, c.out) << c.in;
  }
}

TEST(FlexiRules, Paths) {
  // error is empty for a method and path that pass.
  struct Case {
    const char* method;
    const char* path;
    const char* error;
  } cases[] = {
      {"GET", "/c.json", ""},
      {"GET", "/c.json?limit=1", "the companies are only read"},
      {"PUT", "/c.json", "the companies are only read"},
      {"GET", "/c/firma/faktura-vydana.json?limit=10&detail=full", ""},
      {"GET", "/c/firma/faktura-vydana.json?limit=10&secret=1", "query key secret is not allowed"},
      {"GET", "/c/firma/faktura-vydana.json?a;b=1", "not a Flexi query"},
      {"GET", "/c/firma/faktura-vydana.json?limit=%zz", "not a Flexi query"},
      {"GET", "/c/firma/faktura-vydana.json?li%6Dit=5", ""},
      {"DELETE", "/c/firma/faktura-vydana/1.json", "only GET and PUT"},
      {"get", "/c/firma/faktura-vydana.json", "only GET and PUT"},
      {"GET", "/c/firma/../uzivatel.json", "not a Flexi path"},
      {"GET", "/c/firma/adresar.json#x", "not a Flexi path"},
      {"GET", "/c/firma/adresar\\1.json", "not a Flexi path"},
      {"GET", "/admin/adresar.json", "not a Flexi path"},
      {"GET", "/c/firma/adresar", "a Flexi path ends with .json or .pdf"},
      {"GET", "/c/firma.json", "not a Flexi path"},
      {"GET", "/c/firma/adresar/1/x.json", "not a Flexi path"},
      {"GET", "/c/Firma/adresar.json", "not a Flexi path"},
      {"GET", "/c/firma/uzivatel.json", "the agenda uzivatel is not reached"},
      {"GET", "/c/firma/certifikat/1.json", "the agenda certifikat is not reached"},
      {"GET", "/c/firma/adresar/123.json", ""},
      {"GET", "/c/firma/adresar/-123456789012345678.json", ""},
      {"GET", "/c/firma/adresar/1234567890123456789.json", "not a record's id, code:, ext: or (filter)"},
      {"GET", "/c/firma/adresar/code:ABC%20s.r.o.json", ""},
      {"GET", "/c/firma/adresar/ext:ERP:77.json", ""},
      {"GET", "/c/firma/adresar/(kod%20begins%20'A').json", ""},
      {"GET", "/c/firma/adresar/code:A%2FB.json", "not a record's id, code:, ext: or (filter)"},
      {"GET", "/c/firma/adresar/(%2E%2E%2Fuzivatel).json", "not a record's id, code:, ext: or (filter)"},
      {"GET", "/c/firma/adresar/code:A%00.json", "not a record's id, code:, ext: or (filter)"},
      {"GET", "/c/firma/adresar/code:%C0%AF.json", "not a record's id, code:, ext: or (filter)"},
      {"GET", "/c/firma/adresar/code:%4.json", "not a record's id, code:, ext: or (filter)"},
      {"GET", "/c/firma/adresar/abc.json", "not a record's id, code:, ext: or (filter)"},
      {"GET", "/c/firma/faktura-vydana/12.pdf?report-name=faktura", ""},
      {"GET", "/c/firma/faktura-vydana.pdf", "a PDF is a record's print: /c/<company>/<agenda>/<id>.pdf"},
      {"PUT", "/c/firma/faktura-vydana.json?dry-run=true", ""},
      {"PUT", "/c/firma/faktura-vydana/1.json", "a change is a PUT of records to /c/<company>/<agenda>.json"},
      {"PUT", "/c/firma/faktura-vydana/1.pdf", "a change is a PUT of records to /c/<company>/<agenda>.json"},
      {"PUT", "/c/firma/faktura-vydana.pdf", "a change is a PUT of records to /c/<company>/<agenda>.json"},
      {"PUT", "/c/firma/ucet.json", "records are not saved in ucet"},
  };
  // Methods are case-sensitive, so "get" is refused. A record part may be a number, code:, ext: or
  // a parenthesised filter, and an 18-digit negative id passes while a 19-digit one does not. A
  // PUT goes only to a whole agenda as .json, and a PDF only to a single record.
  for (const auto& c : cases) EXPECT_EQ(errorOf(flexiPathOK(c.method, c.path)), c.error) << c.method << " " << c.path;
  // The explicit length 22 keeps the NUL and the ".json" after it in the string, so the rule sees
  // the whole path and rejects it.
  EXPECT_EQ(errorOf(flexiPathOK("GET", std::string("/c/firma/adresar\0.json", 22))), "not a Flexi path");
  // A code: value of 200 characters passes and 201 fails, so the limit is inclusive at 200.
  std::string longCode = "/c/f/adresar/code:" + std::string(200, 'x') + ".json";
  EXPECT_EQ(errorOf(flexiPathOK("GET", longCode)), "");
  EXPECT_NE(errorOf(flexiPathOK("GET", "/c/f/adresar/code:" + std::string(201, 'x') + ".json")), "");
}

TEST(FlexiRules, AgendaCompanyAndHost) {
  // The agenda is the segment after the company, cut at the first '.' or '/', so adresar.pdf.json
  // gives adresar. A path that is too short or not under /c/ gives an empty string.
  EXPECT_EQ(flexiAgenda("/c/firma/faktura-vydana.json?limit=1"), "faktura-vydana");
  EXPECT_EQ(flexiAgenda("/c/firma/faktura-vydana/1.pdf"), "faktura-vydana");
  EXPECT_EQ(flexiAgenda("/c/firma/adresar.pdf.json"), "adresar");
  EXPECT_EQ(flexiAgenda("/c/firma"), "");
  EXPECT_EQ(flexiAgenda("/x/firma/adresar.json"), "");
  EXPECT_EQ(flexiCompany("/c/firma/adresar.json"), "firma");
  EXPECT_EQ(flexiCompany("/c"), "");
  // hostOnly drops the port and the IPv6 brackets, lower-cases the host and rewrites numeric
  // addresses in canonical form. It gives an empty string for userinfo, a backslash or an unclosed
  // bracket.
  EXPECT_EQ(hostOnly("[fd00::1]:5434"), "fd00::1");
  EXPECT_EQ(hostOnly("flexi.example.cz:5434"), "flexi.example.cz");
  EXPECT_EQ(hostOnly("flexi.example.cz"), "flexi.example.cz");
  EXPECT_EQ(hostOnly("Flexi.Example.CZ:443"), "flexi.example.cz");
  EXPECT_EQ(hostOnly("[FD00:0::1]"), "fd00::1");
  EXPECT_EQ(hostOnly("0x7f.1:5434"), "127.0.0.1");
  EXPECT_EQ(hostOnly("evil.example\\@flexi.example.cz"), "");
  EXPECT_EQ(hostOnly("flexi.example.cz@evil.example"), "");
  EXPECT_EQ(hostOnly("[fd00::1"), "");
}

TEST(FlexiRules, LocalHosts) {
  struct Case {
    const char* host;
    bool loopback, local;
  } cases[] = {
      {"localhost", true, true},      {"127.0.0.1", true, true},       {"127.8.9.1", true, true},
      {"::1", true, true},            {"::ffff:127.0.0.1", true, true}, {"10.1.2.3", false, true},
      {"172.16.0.1", false, true},    {"172.31.255.1", false, true},   {"172.32.0.1", false, false},
      {"192.168.0.10", false, true},  {"192.169.0.10", false, false},  {"fd00::5", false, true},
      {"fe80::1", false, false},      {"8.8.8.8", false, false},       {"010.1.2.3", false, false},
      {"flexi.local", false, true},   {"srv.lan", false, true},        {"a.internal", false, true},
      {"x.home.arpa", false, true},   {"flexi", false, true},          {"flexi.example.cz", false, false},
      {"localhost.example.cz", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flexiLoopback(c.host), c.loopback) << c.host;
    EXPECT_EQ(flexiLocal(c.host), c.local) << c.host;
  }
}

// A body must be one object whose only key is winstrom, and that must hold only the agenda the
// request names, as an array or a single object. Duplicate keys and trailing text count as not
// JSON.
TEST(FlexiRules, Bodies) {
  const std::string action = "the actions of ABRA Flexi (@action) are not sent: Orvik neither deletes nor runs actions";
  const std::string wrong = "the records are one agenda's, the one the request names (adresar)";
  struct Case {
    const char* body;
    std::string error;
  } cases[] = {
      {R"({"winstrom":{"adresar":[{"kod":"A","nazev":"Firma"}]}})", ""},
      {R"({"winstrom":{"adresar":{"kod":"A"}}})", ""},
      {R"({"winstrom":{"adresar":[]}} x)", "the records are not JSON"},
      {R"({"winstrom":{"adresar":[{"kod":"A","kod":"B"}]}})", "the records are not JSON"},
      {"", "the records are not JSON"},
      {R"([{"winstrom":{"adresar":[]}}])", wrong},
      {R"({"winstrom":{"adresar":[]},"other":1})", wrong},
      {R"({"winstrom":{"adresar":[],"@version":"1.0"}})", wrong},
      {R"({"winstrom":{"faktura-vydana":[]}})", wrong},
      {R"({"winstrom":{"adresar":null}})", wrong},
      {R"({"winstrom":[]})", wrong},
      {R"({"Winstrom":{"adresar":[]}})", wrong},
      {R"({"winstrom":{"adresar":[{"kod":"A","@action":"delete"}]}})", action},
      {R"({"winstrom":{"adresar":[{"kod":"A","x":{"y":[{"@AcTiOn":"storno"}]}}]}})", action},
      {R"({"winstrom":{"adresar":[{"@act\u0131on":"delete"}]}})", action},
      {R"({"winstrom":{"adresar":[{"@acti\u006fn":"delete"}]}})", action},
      {R"({"winstrom":{"adresar":[{"note":"@action"}]}})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(flexiBodyOK("adresar", c.body)), c.error) << c.body;
  std::string deep = std::string(20000, '[') + std::string(20000, ']');
  // Nesting 20000 arrays deep is refused as not JSON.
  EXPECT_EQ(errorOf(flexiBodyOK("adresar", deep)), "the records are not JSON");
}

// The whole body goes to the server, so the whole body is judged: the JSON
// reader alone would stop at a NUL byte and never see what follows.
TEST(FlexiRules, BodiesAreJudgedWhole) {
  using namespace std::string_literals;
  const std::string good = R"({"winstrom":{"adresar":[{"kod":"A"}]}})";
  const std::string hidden = R"({"winstrom":{"adresar":[{"kod":"A","@action":"delete"}]}})";
  const std::string notJson = "the records are not JSON";
  // A NUL anywhere, a second value, a comment or a trailing comma makes the whole body not JSON,
  // even when the part before it is valid.
  const std::pair<std::string, std::string> cases[] = {
      {good + "\0"s + hidden, notJson},
      {good + "\0"s, notJson},
      {good + " \n\0"s, notJson},
      {"\0"s + good, notJson},
      {R"({"winstrom":)" + "\0"s + R"({"adresar":[]}})", notJson},
      {good + good, notJson},
      {good + " " + hidden, notJson},
      {good + "/* note */", notJson},
      {good + "\n// note", notJson},
      {good + ",", notJson},
      // Neighbours that pass: white space after the value, and a NUL
      // written as an escape inside a string.
      {good + " \r\n\t", ""},
      {R"({"winstrom":{"adresar":[{"nazev":"a\u0000b"}]}})", ""},
  };
  for (const auto& [body, error] : cases) EXPECT_EQ(errorOf(flexiBodyOK("adresar", body)), error) << body;
}

}  // namespace
}  // namespace orvik::flexi
