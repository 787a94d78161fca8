// The release manifest's checks, in the order they run, against manifests
// signed here with the test key (and with others).
#include "update/release.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/base64.h"
#include "base/format.h"
#include "standin/release_signing.h"

namespace orvik::update {
namespace {

// The program's own file name. It is both the file each release must name and the name every
// signature is bound to.
const std::string kExe = "orvik-mcp.exe";
// A well-formed digest of 64 lower-case hex digits. It only has to pass the format check, since no
// file is downloaded in these tests.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Reads the seed once and keeps it in a function-local static. An unreadable key file leaves it
// empty, which the first test catches with its size check.
std::string testSeed() {
  static const std::string seed = [] {
    auto s = releasesigning::readSeed(std::string(ORVIK_TEST_DATA) + "/release/test-only-release-key.txt");
    return s ? *s : std::string();
  }();
  return seed;
}

// A manifest whose members are the valid release's, with `changes` put in
// place of (or beside) them as raw JSON values.
std::string manifest(const std::map<std::string, std::string>& changes = {}) {
  // Starts from the fields of a valid release. An empty value in changes removes that key, and any
  // other value replaces the key or adds it.
  std::map<std::string, std::string> m = {{"version", "\"1.4.0\""},   {"build", "20261216043000"},
                                          {"os", "\"windows\""},      {"arch", "\"386\""},
                                          {"file", "\"orvik-mcp.exe\""}, {"size", "1048576"},
                                          {"sha256", "\"" + kDigest + "\""}};
  for (auto& [k, v] : changes) {
    if (v.empty()) m.erase(k);
    else m[k] = v;
  }
  std::string out = "{";
  // std::map orders its keys, so the output runs arch, build, file, os, sha256, size, version. A
  // comma goes before every key once out holds more than its opening brace.
  for (auto& [k, v] : m) out += (out.size() > 1 ? ",\"" : "\"") + k + "\":" + v;
  // The closing line feed is part of the signed bytes, which the case with one extra line feed
  // depends on.
  return out + "}\n";
}

struct Signed {
  std::string manifest, signature;
};

// Signs the manifest text bound to exe using seed. With the defaults, the result is a signature
// that check accepts.
Signed sign(const std::string& m, const std::string& exe = kExe, const std::string& seed = testSeed()) {
  return {m, releasesigning::signatureText(seed, exe, m)};
}

// Verifies with the test key, the app's own platform and kExe, the way the app checks a release
// meant for itself.
Result<Release> check(const Signed& s, const std::string& key = releasesigning::publicKeyText(testSeed())) {
  return verifyRelease(s.manifest, s.signature, key, kPlatform, kExe);
}

std::string errorText(const Result<Release>& r) { return r ? "" : r.error().message; }

TEST(ReleaseVerify, TheTestKeyFileHoldsAKey) {
  ASSERT_EQ(testSeed().size(), 32u);
  EXPECT_EQ(releasesigning::publicKey(testSeed()).size(), 32u);
}

TEST(ReleaseVerify, AValidReleaseGivesItsFields) {
  // Sets "Build", removes the lower-case "build" and adds an unknown key holding nested JSON. This
  // shows that keys match without regard to case and that unknown keys are skipped.
  auto r = check(sign(manifest({{"Build", "20270101000000"}, {"build", ""}, {"extra", "[1,{\"a\":2}]"}})));
  ASSERT_TRUE(r) << errorText(r);
  EXPECT_EQ(r->version, "1.4.0");
  EXPECT_EQ(r->build, 20270101000000);  // keys without regard to case, unknown ones ignored
  EXPECT_EQ(r->file, "orvik-mcp.exe");
  EXPECT_EQ(r->size, 1048576);
  EXPECT_EQ(r->sha256, kDigest);
}

// What was signed against what is served: the signature binds the bytes and
// the program's name.
TEST(ReleaseVerify, SignatureCases) {
  const std::string good = manifest();
  const Signed valid = sign(good);
  std::string flipped = good;
  // Turns the first digit of the size into 2. The manifest stays valid JSON but is no longer the
  // text that was signed.
  flipped[good.find("1048576")] = '2';
  // The longest manifest libgcrypt can take beside the name; one a byte
  // longer is refused as a bad signature instead of aborting the process.
  std::string longest(60000 - kExe.size() - 1, ' ');
  // kExe has 13 bytes, so the buffer is 59986 spaces. The valid manifest, without its final line
  // feed, is copied over its start, leaving the JSON object followed by trailing spaces.
  longest.replace(0, good.size() - 1, good.substr(0, good.size() - 1));
  const Signed signedLong = sign(longest);
  // The first 88 base64 characters, whose last two are padding, decode to the 64 raw signature
  // bytes. The cases below trim these bytes to 63 or extend them to 65.
  const std::string rawSig = *base64Decode(releasesigning::signatureText(testSeed(), kExe, good).substr(0, 88));

  struct Case {
    const char* what;
    Signed in;
    std::string want;
  } cases[] = {
      {"as signed", valid, ""},
      {"one byte changed", {flipped, valid.signature}, "release: bad signature"},
      {"a line feed more in the manifest", {good + "\n", valid.signature}, "release: bad signature"},
      {"signed for another program", sign(good, "orvik-other.exe"), "release: bad signature"},
      {"signed for the name in capitals", sign(good, "ORVIK-MCP.EXE"), "release: bad signature"},
      {"signed by another key", sign(good, kExe, releasesigning::newSeed()), "release: bad signature"},
      {"signature without its line feed", {good, valid.signature.substr(0, 88)}, ""},
      {"signature with white space around", {good, " \r\n\t" + valid.signature + "\r\n\r\n"}, ""},
      {"signature not base64", {good, "not base64!"}, "release: bad signature"},
      {"signature without padding", {good, valid.signature.substr(0, 86)}, "release: bad signature"},
      {"signature one byte short", {good, base64Encode(rawSig.substr(0, 63))}, "release: bad signature"},
      {"signature one byte long", {good, base64Encode(rawSig + "x")}, "release: bad signature"},
      {"empty signature", {good, ""}, "release: bad signature"},
      {"the longest manifest whole", signedLong, ""},
      {"the longest manifest cut by a byte", {longest.substr(0, longest.size() - 1), signedLong.signature},
       "release: bad signature"},
      {"a manifest longer than the longest", {longest + " ", signedLong.signature}, "release: bad signature"},
  };
  for (auto& c : cases) EXPECT_EQ(errorText(check(c.in)), c.want) << c.what;
}

TEST(ReleaseVerify, AnEmptyOrMalformedKeyRefusesEveryRelease) {
  const std::string key = releasesigning::publicKeyText(testSeed());
  const std::string raw = *base64Decode(key);
  const char* want = "no valid update key in this build";
  // Unlike the signature, the key is not trimmed, so a single leading space is enough to make it
  // invalid.
  const std::string keys[] = {"",
                              key.substr(0, 43),                    // padding missing
                              key.substr(0, 40) + "!!!=",           // outside the alphabet
                              base64Encode(raw.substr(0, 31)),      // 31 bytes
                              base64Encode(raw + "x"),              // 33 bytes
                              " " + key};
  // The key is checked before anything else: a bad signature or manifest
  // does not hide it.
  const Signed ins[] = {sign(manifest()), {manifest(), "garbage"}, sign("not json")};
  // Each bad key, paired with a good signature, a signature that is not base64, and a manifest
  // that is not JSON, gives the same key error.
  for (auto& k : keys)
    for (auto& in : ins) EXPECT_EQ(errorText(check(in, k)), want) << quote(k);
}

// Each field's check, on validly signed manifests; the first failing check
// gives the error.
TEST(ReleaseVerify, FieldCases) {
  // The message joins os and arch as os/arch, and that pair must equal the app's platform exactly,
  // so "Windows" fails while the case of the file name does not matter. The size cases pin the
  // accepted range to 1 through 67108864, and 20260101000000 passes as a build while the value one
  // below it is refused.
  struct Case {
    std::map<std::string, std::string> changes;
    std::string want;
  } cases[] = {
      {{{"os", "\"Windows\""}}, "the release is for Windows/386, this app is windows/386"},
      {{{"arch", "\"amd64\""}}, "the release is for windows/amd64, this app is windows/386"},
      {{{"os", ""}}, "the release is for /386, this app is windows/386"},
      {{{"file", "\"ORVIK-MCP.EXE\""}}, ""},
      {{{"file", "\"orvik-mcp.EXE\""}}, ""},
      {{{"file", "\".orvik-mcp.exe\""}}, "release: bad file name \".orvik-mcp.exe\""},
      {{{"file", "\"x/orvik-mcp.exe\""}}, "release: bad file name \"x/orvik-mcp.exe\""},
      {{{"file", "\"x\\\\orvik-mcp.exe\""}}, "release: bad file name \"x\\\\orvik-mcp.exe\""},
      {{{"file", "\"C:orvik-mcp.exe\""}}, "release: bad file name \"C:orvik-mcp.exe\""},
      {{{"file", "\"orvik-mcp.msi\""}}, "release: bad file name \"orvik-mcp.msi\""},
      {{{"file", "\"orvik-mcp.exe \""}}, "release: bad file name \"orvik-mcp.exe \""},
      {{{"file", "\"\""}}, "release: bad file name \"\""},
      {{{"file", ""}}, "release: bad file name \"\""},
      {{{"file", "\"orvik-mcp\\n.exe\""}}, "the release names \"orvik-mcp\\n.exe\", this app is \"orvik-mcp.exe\""},
      {{{"file", "\"orvik.exe\""}}, "the release names \"orvik.exe\", this app is \"orvik-mcp.exe\""},
      {{{"file", "\"orvik-mcp.exe.exe\""}}, "the release names \"orvik-mcp.exe.exe\", this app is \"orvik-mcp.exe\""},
      {{{"size", "0"}}, "release: bad size 0"},
      {{{"size", "-1"}}, "release: bad size -1"},
      {{{"size", "67108865"}}, "release: bad size 67108865"},
      {{{"size", "67108864"}}, ""},
      {{{"size", "1"}}, ""},
      {{{"build", "20260100999999"}}, "release: bad build 20260100999999"},
      {{{"build", "20260101000000"}}, ""},
      {{{"build", "0"}}, "release: bad build 0"},
      {{{"build", "-20270101000000"}}, "release: bad build -20270101000000"},
      {{{"sha256", "\"" + std::string(kDigest).substr(0, 63) + "\""}}, "release: bad SHA-256"},
      {{{"sha256", "\"" + std::string(kDigest).substr(0, 62) + "\""}}, "release: bad SHA-256"},
      {{{"sha256", "\"" + std::string(kDigest) + "00\""}}, "release: bad SHA-256"},
      {{{"sha256", "\"" + std::string(kDigest).substr(0, 63) + "g\""}}, "release: bad SHA-256"},
      {{{"sha256", "\"9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08\""}}, ""},
      {{{"sha256", ""}}, "release: bad SHA-256"},
      // In order: the digest before the platform, the platform before the
      // name, the name before size and build.
      {{{"sha256", "\"\""}, {"os", "\"linux\""}}, "release: bad SHA-256"},
      {{{"os", "\"linux\""}, {"file", "\"a.msi\""}}, "the release is for linux/386, this app is windows/386"},
      {{{"file", "\"a.exe\""}, {"size", "0"}}, "the release names \"a.exe\", this app is \"orvik-mcp.exe\""},
      {{{"size", "0"}, {"build", "1"}}, "release: bad size 0"},
      // The parser's errors, wrapped.
      {{{"build", "\"20270101000000\""}}, "release: cannot decode build as integer"},
      {{{"build", "2.0270101e13"}}, "release: cannot decode build as integer"},
      {{{"size", "true"}}, "release: cannot decode size as integer"},
      {{{"file", "7"}}, "release: cannot decode file as text"},
  };
  for (auto& c : cases) {
    // Every case is signed with the test key, so only the field checks can fail.
    const std::string m = manifest(c.changes);
    EXPECT_EQ(errorText(check(sign(m))), c.want) << m;
  }
}

TEST(ReleaseVerify, ManifestsThatAreNoObject) {
  // Covers empty text, an array, a string, an unfinished object, two objects in a row, and arrays
  // nested 100 deep.
  const std::string texts[] = {"", "[]", "\"x\"", "{\"build\":", "{} {}", std::string(100, '[') + std::string(100, ']')};
  for (const std::string& m : texts) {
    auto r = check(sign(m));
    ASSERT_FALSE(r) << m;
    // The error must carry the release prefix and must not be the signature error. This shows that
    // the signature was checked and passed before parsing failed.
    EXPECT_EQ(r.error().message.rfind("release: ", 0), 0u) << r.error().message;
    EXPECT_NE(r.error().message, "release: bad signature") << m;
  }
}

TEST(ReleaseVerify, ThePlatformComparesExactly) {
  const Signed s = sign(manifest());
  // A change of case, a trailing space, another architecture and an empty platform all fail. The
  // message prints the app's platform exactly as it was passed.
  for (std::string platform : {"Windows/386", "windows/386 ", "windows/amd64", ""}) {
    auto r = verifyRelease(s.manifest, s.signature, releasesigning::publicKeyText(testSeed()), platform, kExe);
    EXPECT_EQ(errorText(r), fmt("the release is for windows/386, this app is %s", platform));
  }
}

TEST(ReleaseKey, TheBuildCarriesAKeyOf32Bytes) {
  // The key compiled into the build is 44 base64 characters, and they decode to 32 bytes.
  auto key = base64Decode(builtInReleaseKey());
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(builtInReleaseKey().size(), 44u);
}

TEST(ReleaseRedirect, OnlyTheSameSchemeHostAndPort) {
  struct Case {
    const char* base;
    const char* to;
    bool follow;
  } cases[] = {
      {"https://updates.example.com", "https://updates.example.com/download/b.exe", true},
      {"https://updates.example.com", "https://UPDATES.example.com:443/x", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/mirror/x", true},
      {"https://updates.example.com", "http://updates.example.com/x", false},
      {"https://updates.example.com", "https://cdn.example.com/x", false},
      {"https://updates.example.com", "https://updates.example.com:8443/x", false},
      {"https://updates.example.com", "https://updates.example.com.evil.net/x", false},
      {"https://updates.example.com", "https://evil.net@updates.example.com.evil.net/", false},
      {"http://127.0.0.1:8080", "http://localhost:8080/x", false},
      {"", "https://updates.example.com/x", false},
      {"not an address", "https://updates.example.com/x", false},
      {"https://updates.example.com", "", false},
  };
  for (auto& c : cases) EXPECT_EQ(redirectAllowed(c.base, c.to), c.follow) << c.base << " -> " << c.to;
}

TEST(ReleasePaths, UnderDownload) {
  // Both paths sit under /download/ and take the program name as their stem.
  EXPECT_EQ(manifestPath("orvik-mcp"), "/download/orvik-mcp.json");
  EXPECT_EQ(signaturePath("orvik-mcp"), "/download/orvik-mcp.json.sig");
}

}  // namespace
}  // namespace orvik::update
