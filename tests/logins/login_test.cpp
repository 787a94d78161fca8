/*
 * Checks that a Login survives JSON encoding and decoding, what its display strings show and hide,
 * the MRP connection it yields, and how a product and installation path become a login key and
 * file name. everyField sets every member to an awkward value, and expectSame compares the decoded
 * copy member by member. usableMRP builds a login that passes every check shownMRP makes, and each
 * case below changes one member of it. The key tests fix the file names and the 12-digit hex
 * installation suffix, and which installation a key names.
 */
#include "logins/login.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "logins/login_keys.h"

namespace orvik::logins {
namespace {

// Every member differs from its default, so a member the encoder drops or mangles breaks the round
// trip.
Login everyField() {
  Login l;
  l.user = "Jana \"Nová\"";
  // Quote, backslash, angle brackets, ampersand and newline all have to survive JSON escaping.
  l.password = "pa\\ss<&>\n";
  l.none = true;
  l.rejected = true;
  l.url = "localhost/3050";
  l.pin = std::string(64, 'a');
  l.db = "C:\\MRP\\DATA";
  l.firm = 7;
  l.profFV = "FV";
  l.profFP = "FP";
  l.profPDF = "PDF";
  l.api = "127.0.0.1:8080";
  l.apiUser = "API";
  l.apiReads = {"EXPFAKVY", "EXPSKLAD"};
  // The length argument keeps the leading NUL byte, giving 3 + 29 = 32 bytes with a 0xff among
  // them.
  l.apiKey = std::string("\x00\xff\x10", 3) + std::string(29, 'k');
  l.mrpDenied = {"0123456789abcdef/EXPFAKVY"};
  return l;
}

// One EXPECT per member, so a failure names the member that differs.
void expectSame(const Login& a, const Login& b) {
  EXPECT_EQ(a.user, b.user);
  EXPECT_EQ(a.password, b.password);
  EXPECT_EQ(a.none, b.none);
  EXPECT_EQ(a.rejected, b.rejected);
  EXPECT_EQ(a.url, b.url);
  EXPECT_EQ(a.pin, b.pin);
  EXPECT_EQ(a.db, b.db);
  EXPECT_EQ(a.firm, b.firm);
  EXPECT_EQ(a.profFV, b.profFV);
  EXPECT_EQ(a.profFP, b.profFP);
  EXPECT_EQ(a.profPDF, b.profPDF);
  EXPECT_EQ(a.api, b.api);
  EXPECT_EQ(a.apiUser, b.apiUser);
  EXPECT_EQ(a.apiReads, b.apiReads);
  EXPECT_EQ(a.apiKey, b.apiKey);
  EXPECT_EQ(a.mrpDenied, b.mrpDenied);
}

TEST(LoginJson, EveryFieldRoundTripsInItsOrder) {
  Login l = everyField();
  std::string text = encodeLogin(l);
  std::vector<std::string> keys = {"user", "password", "none", "rejected", "url", "pin", "db", "firm", "profFV",
                                   "profFP", "profPDF", "api", "apiUser", "apiReads", "apiKey", "mrpDenied"};
  // Each key is searched from where the previous one was found, so a key written earlier than its
  // predecessor gives npos and fails.
  size_t at = 0;
  for (auto& k : keys) {
    size_t next = text.find("\"" + k + "\":", at);
    ASSERT_NE(next, std::string::npos) << k << " in " << text;
    at = next;
  }
  // The key goes out as a quoted base64 string, not as its raw bytes.
  EXPECT_NE(text.find("\"apiKey\":\"" + base64Encode(l.apiKey) + "\""), std::string::npos);
  auto back = decodeLogin(text);
  ASSERT_TRUE(back) << back.error().message;
  expectSame(*back, l);
}

TEST(LoginJson, EmptyMembersLeftOutButUserAndPassword) {
  // A default Login writes only user and password; every other member is left out while it is
  // empty, false or zero.
  EXPECT_EQ(encodeLogin(Login{}), R"({"user":"","password":""})");
  Login l;
  l.user = "A";
  // A firm of 0 counts as empty and is omitted.
  l.firm = 0;
  EXPECT_EQ(encodeLogin(l), R"({"user":"A","password":""})");
  // Keys match without regard to case; unknown ones are ignored.
  auto d = decodeLogin(R"({"USER":"B","Password":"x","later":{"a":[1]},"firm":3})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->user, "B");
  EXPECT_EQ(d->firm, 3);
}

TEST(LoginJson, WhatIsNotALoginIsAnErrorNamingNoValue) {
  // Each input is rejected: not JSON, not an object, a wrong type, apiKey that is not base64 (the
  // "!"), a fractional firm or a text for a flag; no message may echo the marker.
  for (std::string bad : {"", "not json", "[1]", "\"secret-marker\"", R"({"user":5})",
                          R"({"password":["secret-marker"]})", R"({"apiKey":"secret-marker!"})",
                          R"({"firm":1.5})", R"({"none":"yes"})"}) {
    auto d = decodeLogin(bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().message.find("secret-marker"), std::string::npos) << d.error().message;
  }
}

TEST(LoginShown, NoneRejectedAndUser) {
  Login none;
  none.none = true;
  none.user = "ignored";
  // The leading NUL needs the length form of the constructor; "\0none" is 5 bytes, and the user is
  // not shown.
  EXPECT_EQ(none.shown(), std::string("\0none", 5));
  Login rejected;
  rejected.rejected = true;
  rejected.user = "a@b.cz";
  EXPECT_EQ(rejected.shown(), std::string("\0rejected:a@b.cz", 16));
  Login plain;
  plain.user = "Admin";
  plain.password = "secret";
  // An ordinary login shows only its user name, never the password.
  EXPECT_EQ(plain.shown(), "Admin");
  EXPECT_EQ(Login{}.shown(), "");
  EXPECT_TRUE(none.kept());
  EXPECT_FALSE(Login{}.kept());
}

Login usableMRP() {
  Login l;
  l.user = "MRPUSER";
  l.password = "password-marker-8";
  l.url = "localhost/3050";
  l.db = "C:\\MRP\\DATA";
  l.firm = 1;
  l.api = "127.0.0.1:8080";
  l.apiUser = "APIUSER";
  // Takes the first of the known export codes, so one API read is granted.
  l.apiReads = {mrpAPIExportCodes().front()};
  // 32 bytes is the key length mrpConn needs before it passes the API on.
  l.apiKey = std::string(32, '\x5a');
  return l;
}

TEST(LoginMRP, ShownNeverHoldsPasswordOrKey) {
  struct Case {
    const char* name;
    void (*change)(Login&);
    bool empty;
  };
  // Only the 7-byte password, company 0 and the empty server make shownMRP empty; a password that
  // starts with the user name does not.
  const Case cases[] = {
      {"usable", [](Login&) {}, false},
      {"password equals the user", [](Login& l) { l.password = "MRPUSERX"; }, false},
      {"printable key", [](Login& l) { l.apiKey = "KEYMARKER-KEYMARKER-KEYMARKER-KK"; }, false},
      {"7-byte password", [](Login& l) { l.password = "1234567"; }, true},
      {"company 0", [](Login& l) { l.firm = 0; }, true},
      {"no server", [](Login& l) { l.url.clear(); }, true},
  };
  for (auto& c : cases) {
    Login l = usableMRP();
    c.change(l);
    std::string shown = l.shownMRP();
    EXPECT_EQ(shown.empty(), c.empty) << c.name << ": " << shown;
    // Whether empty or not, the text holds neither the password, the raw key, its base64 form nor
    // the word "password".
    EXPECT_EQ(shown.find(l.password), std::string::npos) << c.name;
    EXPECT_EQ(shown.find(l.apiKey), std::string::npos) << c.name;
    EXPECT_EQ(shown.find(base64Encode(l.apiKey)), std::string::npos) << c.name;
    EXPECT_EQ(shown.find("password"), std::string::npos) << c.name;
  }
}

TEST(LoginMRP, ConnectionTakesTheAPIOnlyWithA32ByteKey) {
  Login l = usableMRP();
  MRPConn full = l.mrpConn();
  EXPECT_EQ(full.server, "localhost/3050");
  EXPECT_EQ(full.database, "C:\\MRP\\DATA");
  EXPECT_EQ(full.firm, 1);
  EXPECT_EQ(full.user, "MRPUSER");
  EXPECT_EQ(full.api, "127.0.0.1:8080");
  EXPECT_EQ(full.apiReads, l.apiReads);
  // The key now has 31 bytes, so mrpConn drops api, apiUser and apiReads, and shownMRP no longer
  // mentions "api".
  l.apiKey.pop_back();
  MRPConn cut = l.mrpConn();
  EXPECT_TRUE(cut.api.empty());
  EXPECT_TRUE(cut.apiUser.empty());
  EXPECT_TRUE(cut.apiReads.empty());
  EXPECT_EQ(l.shownMRP().find("api"), std::string::npos);
}

TEST(LoginKeys, PartsAndFiles) {
  // The key splits at '@'; with no '@' the second part is empty.
  EXPECT_EQ(loginKeyParts("pohoda@0123456789ab"), (std::pair<std::string, std::string>{"pohoda", "0123456789ab"}));
  EXPECT_EQ(loginKeyParts("kros"), (std::pair<std::string, std::string>{"kros", ""}));
  // The suffix goes between the product and "-login.dat"; "onixapi" becomes "onix-api", and an
  // unknown product falls back to the pohoda file.
  const std::pair<const char*, const char*> files[] = {
      {"pohoda@0123456789ab", "pohoda-0123456789ab-login.dat"},
      {"pamica@0123456789ab", "pamica-0123456789ab-login.dat"},
      {"mrp", "mrp-login.dat"},
      {"kros", "kros-login.dat"},
      {"flexi", "flexi-login.dat"},
      {"olymp", "olymp-login.dat"},
      {"omega", "omega-login.dat"},
      {"pamica", "pamica-login.dat"},
      {"onixapi", "onix-api-login.dat"},
      {"pohoda", "pohoda-login.dat"},
      {"anything", "pohoda-login.dat"},
  };
  for (auto& [key, name] : files) {
    std::string path = loginFile("D", key);
    // substr(2) drops the folder "D" and the one separator after it.
    EXPECT_EQ(path.substr(2), name) << key;
  }
}

TEST(LoginKeys, InstallationSuffixIgnoresCaseSeparatorsAndDots) {
  std::string s = installSuffix("C:\\Program Files\\STORMWARE\\POHODA\\Pohoda.exe");
  ASSERT_EQ(s.size(), 12u);
  EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Letter case, a doubled separator, "." and ".." segments and forward slashes all give the same
  // suffix.
  for (const char* same : {"c:\\program files\\stormware\\pohoda\\POHODA.EXE",
                           "C:\\Program Files\\\\STORMWARE\\POHODA\\Pohoda.exe",
                           "C:\\Program Files\\.\\STORMWARE\\POHODA\\Pohoda.exe",
                           "C:/Program Files/STORMWARE/X/../POHODA/Pohoda.exe"})
    EXPECT_EQ(installSuffix(same), s) << same;
  // A different folder gives a different suffix.
  EXPECT_NE(installSuffix("C:\\Program Files\\STORMWARE\\POHODA2\\Pohoda.exe"), s);
}

TEST(LoginKeys, InstallationKeyNamesOneInstallationOrTheProduct) {
  const std::string a = "C:\\A\\Pohoda.exe", b = "D:\\B\\Pohoda.exe", p = "C:\\P\\Pamica.exe",
                    m = "C:\\M\\mrpks.exe";
  // A single installation gets its suffix, while two with none chosen give the bare product.
  EXPECT_EQ(installLoginKey("pohoda", "", {a}), "pohoda@" + installSuffix(a));
  EXPECT_EQ(installLoginKey("pohoda", "", {a, b}), "pohoda");
  EXPECT_EQ(installLoginKey("pohoda", b, {a, b}), "pohoda@" + installSuffix(b));
  // The chosen Pamica exe is not a pohoda installation, so the one Pohoda exe, a, is named.
  EXPECT_EQ(installLoginKey("pohoda", p, {a, p}), "pohoda@" + installSuffix(a));
  // For pamica, only the Pamica exe counts, whatever path was chosen.
  EXPECT_EQ(installLoginKey("pamica", a, {a, b, p}), "pamica@" + installSuffix(p));
  EXPECT_EQ(installLoginKey("pamica", a, {a, b}), "pamica");
  // mrpks.exe is not a Pohoda installation, so the key stays bare.
  EXPECT_EQ(installLoginKey("pohoda", m, {m}), "pohoda");
  // omega and kros keys never take a suffix.
  EXPECT_EQ(installLoginKey("omega", a, {a}), "omega");
  EXPECT_EQ(installLoginKey("kros", a, {a}), "kros");
}

}  // namespace
}  // namespace orvik::logins
