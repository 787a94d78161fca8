#include <gtest/gtest.h>

#include <string>

#include "exchange/onix/onix_rules.h"
#include "support/test_values.h"

namespace orvik::onix {
namespace {

constexpr char kNotAddress[] = "not an address of the ONIX API (http://server/ONIX_API)";
constexpr char kNotPath[] = "not a path of the ONIX API (documents/1000016?pageSize=100)";
constexpr char kBadQuery[] = "the query is not valid";
constexpr char kReadsOnly[] =
    "the ONIX API reads only documents, partners, enclosures, internalaccounting, pricinglists, "
    "stockitembatchproperties, stockitemgroups, stockitems, stocks";
constexpr char kWriteQuery[] = "a write to the ONIX API takes no query";
constexpr char kPostAt[] = "the ONIX API is written only at documents/{n}, partners";
constexpr char kPatchAt[] = "the ONIX API is written only at documents/{n}";
constexpr char kMethods[] = "only GET, POST and PATCH reach the ONIX API";

TEST(ONIXRules, Addresses) {
  struct Case {
    const char* in;
    const char* out;  // the base address, or the error's text
  } cases[] = {
      {"server/ONIX_API", "http://server/ONIX_API/api/v1/"},
      {"server/ONIX_API/swagger/ui/index", "http://server/ONIX_API/api/v1/"},
      {"server/ONIX_API/api/v1/", "http://server/ONIX_API/api/v1/"},
      {"  http://server/ONIX_API/SWAGGER/UI/INDEX//  ", "http://server/ONIX_API/api/v1/"},
      {"http://server/ONIX_API/swagger", "http://server/ONIX_API/api/v1/"},
      {"http://server/ONIX_API/Api", "http://server/ONIX_API/api/v1/"},
      {"https://Onix.Firma.SK:8443/ONIX_API?x=1", "https://onix.firma.sk:8443/ONIX_API/api/v1/"},
      {"http://server:80/x", "http://server/x/api/v1/"},
      {"http://server", "http://server/api/v1/"},
      {"10.0.0.5:9000", "http://10.0.0.5:9000/api/v1/"},
      {"http://[::1]:8080/onix", "http://[::1]:8080/onix/api/v1/"},
      // Only the first ending that fits is cut off.
      {"http://server/api/v1/api", "http://server/api/v1/api/v1/"},
      {"http://server/swagger/api", "http://server/swagger/api/v1/"},
      // The path in its escaped form, dot segments resolved.
      {"http://server/ONIX API/", "http://server/ONIX%20API/api/v1/"},
      {"http://server/a/../ONIX_API", "http://server/ONIX_API/api/v1/"},
      // Read as the HTTP client reads it: "\" is a "/".
      {"http://evil.example\\@server/ONIX_API", "http://evil.example/@server/ONIX_API/api/v1/"},
      {"", kNotAddress},
      {"   ", kNotAddress},
      {"ftp://server/ONIX_API", kNotAddress},
      {"ws://server/ONIX_API", kNotAddress},
      {"http://user:secret@server/ONIX_API", kNotAddress},
      {"http://server/ONIX_API#x", kNotAddress},
      {"http://", kNotAddress},
      {"file:///C:/ONIX", kNotAddress},
      {"http://server:0/x", kNotAddress},
      {"http://ser ver/x", kNotAddress},
      {"http://server/x\n", "http://server/x/api/v1/"},  // trimmed before it is read
      {"http://ser\nver/x", kNotAddress},
  };
  for (const auto& c : cases) {
    auto r = normalizeONIXAPIURL(c.in);
    EXPECT_EQ(r ? *r : r.error().message, c.out) << c.in;
    // A base address is its own normal form: a kept one is checked that way.
    if (r) {
      EXPECT_EQ(normalizeONIXAPIURL(*r).value_or("?"), *r) << c.in;
    }
  }
}

TEST(ONIXRules, PathsAndQueries) {
  struct Case {
    const char* method;
    std::string path;
    std::string err;  // "" when it passes
  } cases[] = {
      {"GET", "documents/1000016?pageSize=100", ""},
      {"GET", "Documents/5", ""},
      {"GET", "STOCKITEMS", ""},
      {"GET", "stockitembatchproperties/1/x_2", ""},
      {"GET", "internalaccounting", ""},
      {"GET", "documents/types", ""},
      {"GET", "documents?", ""},
      {"GET", "documents?$select=Id,Name&pageSize=10", ""},
      {"GET", "documents?%24select=Id", ""},  // the key as decoded
      {"GET", "documents?a=1&&b.c=2&d", ""},
      {"GET", "documents?$filter=Name+eq+%27A%2FB%27", ""},
      {"GET", "/documents", kNotPath},
      {"GET", "documents/", kNotPath},
      {"GET", "documents//5", kNotPath},
      {"GET", "documents/a-b", kNotPath},
      {"GET", "documents/./5", kNotPath},
      {"GET", "documents/../users", kNotPath},
      {"GET", "documents/%2e%2e", kNotPath},
      {"GET", "", kNotPath},
      {"GET", "?pageSize=1", kNotPath},
      {"GET", "documents\\5", kNotPath},
      {"GET", "documents/5 ", kNotPath},
      {"GET", "documents?pageSize=100 ", kNotPath},
      {"GET", "documents?a=1#x", kNotPath},
      {"GET", "documents?a=\t", kNotPath},
      {"GET", "documents?a=1\r\nX-Evil: 1", kNotPath},
      {"GET", std::string("documents?a=\0", 13), kNotPath},
      {"GET", "dokumenty/5", kReadsOnly},
      {"GET", "users", kReadsOnly},
      {"GET", "documents?a-b=1", "the query has a key that is no field name: a-b"},
      {"GET", "documents?$$x=1", "the query has a key that is no field name: $$x"},
      {"GET", "documents?x$=1", "the query has a key that is no field name: x$"},
      {"GET", "documents?=1", "the query has a key that is no field name: "},
      {"GET", "documents?a+b=1", "the query has a key that is no field name: a b"},
      {"GET", "documents?a=%zz", kBadQuery},
      {"GET", "documents?a=%4", kBadQuery},
      {"GET", "documents?a=1;b=2", kBadQuery},
      {"GET", "documents?a=1?b=2", kBadQuery},
      // What a loose reader of the decoded query could take for more.
      {"GET", "documents?a=%2e%2e%2fusers", kBadQuery},
      {"GET", "documents?a=x..y", kBadQuery},
      {"GET", "documents?a=%5Cusers", kBadQuery},
      {"GET", "documents?a=%3Fb", kBadQuery},
      {"GET", "documents?a=%0d%0aX", kBadQuery},
      // The query is judged before the collection.
      {"GET", "users?a-b=1", "the query has a key that is no field name: a-b"},
      {"POST", "documents/17", ""},
      {"POST", "partners", ""},
      {"POST", "Partners", ""},
      {"POST", "DOCUMENTS/0017", ""},
      {"PATCH", "documents/17", ""},
      {"PATCH", "Documents/9", ""},
      {"POST", "documents/17?x=1", kWriteQuery},
      {"POST", "documents/17?", kWriteQuery},
      {"PATCH", "documents/17?", kWriteQuery},
      {"POST", "documents", kPostAt},
      {"POST", "documents/x", kPostAt},
      {"POST", "partners/5", kPostAt},
      {"POST", "documents/17/items", kPostAt},
      {"PATCH", "partners/5", kPatchAt},
      {"PATCH", "documents", kPatchAt},
      {"PATCH", "documents/17/items", kPatchAt},
      {"DELETE", "documents/17", kMethods},
      {"PUT", "partners", kMethods},
      {"get", "documents", kMethods},
      {"", "documents", kMethods},
      {"DELETE", "/documents", kNotPath},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(onixAPIPathOK(c.method, c.path)), c.err) << c.method << " " << c.path;
}

TEST(ONIXRules, ProbeIsExactlyTheDocumentTypes) {
  EXPECT_TRUE(onixAPIProbe("GET", "documents/types"));
  EXPECT_FALSE(onixAPIProbe("GET", "Documents/types"));
  EXPECT_FALSE(onixAPIProbe("GET", "documents/types?x=1"));
  EXPECT_FALSE(onixAPIProbe("POST", "documents/types"));
}

TEST(ONIXRules, DatabaseNamesAndTokens) {
  const std::string longest = "a" + std::string(62, 'b');
  struct Name {
    std::string name;
    bool ok;
  } names[] = {{"Firma", true},         {"_x", true},         {"9a.b-c", true},     {longest, true},
               {"", false},             {".x", false},        {"-x", false},        {"a b", false},
               {"a/b", false},          {longest + "c", false}, {"firma\xC4\x8D", false}, {" Firma", false}};
  for (const auto& n : names) EXPECT_EQ(onixDatabaseOK(n.name), n.ok) << n.name;

  struct Token {
    std::string token;
    std::string database;
  } tokens[] = {
      {"onx_8fK2pQ.Firma_2024", "Firma_2024"},
      {"onx_a.b.c", "c"},
      {"onx_a.b.2024-1", "2024-1"},
      {"onx_abc." + longest, longest},
      {"onx_abc", ""},
      {"onx_abc.", ""},
      {"onx_abc.-x", ""},
      {"onx_abc.a b", ""},
      {"onx_abc." + longest + "c", ""},
      {"ONX_abc.Firma", ""},
      {"xyz_abc.Firma", ""},
      {"abc.Firma", ""},
      {"", ""},
  };
  for (const auto& t : tokens) EXPECT_EQ(onixAPITokenDatabase(t.token), t.database) << t.token;
}

TEST(ONIXRules, ConnectionIds) {
  const std::string base = "http://server/ONIX_API/api/v1/";
  // The first 8 bytes of SHA-256("http://server/ONIX_API/api/v1/" NUL "firma_2024").
  EXPECT_EQ(onixConn(base, "Firma_2024"), "ce774bb3d56c9131");
  EXPECT_EQ(onixConn(base, "FIRMA_2024"), onixConn(base, "firma_2024"));
  EXPECT_NE(onixConn(base, "Firma_2025"), onixConn(base, "Firma_2024"));
  EXPECT_NE(onixConn("https://server/ONIX_API/api/v1/", "Firma_2024"), onixConn(base, "Firma_2024"));
  // The NUL keeps address and name apart.
  EXPECT_NE(onixConn("http://a/api/v1/x", "y"), onixConn("http://a/api/v1/", "xy"));
}

TEST(ONIXRules, AgendaLists) {
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {R"([{"Id":1,"Name":"Fakt\u00fary"}])", true},
      {R"( [{"id":2,"name":"x","Extra":{"a":[1]}},{"ID":-3,"NAME":" y "}] )", true},
      {R"([{"Id":18446744073709551615,"Name":"x"}])", true},
      {"[]", false},
      {"{}", false},
      {R"({"Id":1,"Name":"x"})", false},
      {R"([{"Id":0,"Name":"x"}])", false},
      {R"([{"Id":1,"Name":" \t"}])", false},
      {R"([{"Id":1,"Name":""}])", false},
      {R"([{"Id":1}])", false},
      {R"([{"Name":"x"}])", false},
      {R"([{"Id":"1","Name":"x"}])", false},
      {R"([{"Id":1.5,"Name":"x"}])", false},
      {R"([{"Id":1,"Name":null}])", false},
      {R"([{"Id":1,"Name":"x"},2])", false},
      {R"([{"Id":1,"Name":"x"},{"Id":2,"Name":""}])", false},
      {R"([{"Id":1,"Name":"x"}] trailing)", false},
      {"<html>Sign in</html>", false},
      {"", false},
      {std::string(200000, '['), false},
  };
  for (const auto& c : cases) EXPECT_EQ(onixAgendasOK(c.body), c.ok) << c.body.substr(0, 80);
}

TEST(ONIXRules, RepeatsFindsTheTextAsWrittenAndEscaped) {
  struct Case {
    std::string body;
    std::string text;
    bool repeated;
  } cases[] = {
      {"Bearer onx_k3y.Firma was refused", "onx_k3y.Firma", true},
      {R"({"Message":"token onx_k3y\u002eFirma"})", "onx_k3y.Firma", true},
      {R"({"Message":"\u006f\u006e\u0078\u005f\u006b\u0033\u0079"})", "onx_k3y", true},
      {R"({"onx_k\u0033y":1})", "onx_k3y", true},                            // a member name
      {R"([[{"a":[{"b":"x onx\/k3y"}]}]])", "onx/k3y", true},                   // deep, "\/"
      {R"({"a":"q\"uote"})", "q\"uote", true},
      {R"(["a\ud83d\ude00b"])", "a\xF0\x9F\x98\x80" "b", true},                // a surrogate pair
      {"{\"a\":\"\xFF\",\"b\":\"onx_k\\u0033y\"}", "onx_k3y", true},            // after bytes that are not UTF-8
      {R"({"a":"onx_k\u0033y)", "onx_k3y", true},                               // a string left open
      {R"({"Message":"onx_k3"})", "onx_k3y", false},
      {R"(onx_k\u0033y)", "onx_k3y", false},                                   // escapes outside a string
      {R"({"a":"onx_k","b":"3y"})", "onx_k3y", false},
      {R"({"a":"\u12"})", "\\u12", true},
      {"", "onx_k3y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(repeats(c.body, c.text), c.repeated) << c.body << " / " << c.text;
}

}  // namespace
}  // namespace orvik::onix
