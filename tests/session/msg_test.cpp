#include "session/msg.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "session/client.h"

namespace orvik {
namespace {

// An empty Msg still writes its type as an empty string, while seq, reply and the other unset
// members are left out.
TEST(Msg, EncodingLeavesOutEmptyKeysAndEndsWithLineFeed) {
  Msg m;
  m.type = "reply";
  m.seq = 7;
  // reply holds raw JSON text and is written unquoted and verbatim, empty strings inside it
  // included.
  m.reply = R"({"r":[1],"s":"","m":""})";
  EXPECT_EQ(encodeMsg(m), "{\"type\":\"reply\",\"seq\":7,\"reply\":{\"r\":[1],\"s\":\"\",\"m\":\"\"}}\n");
  EXPECT_EQ(encodeMsg(Msg{}), "{\"type\":\"\"}\n");

  Msg hello;
  hello.type = "hello";
  // An empty Device still writes key and keyKind as empty strings, unlike the Msg's own empty
  // members.
  hello.device = Device{};
  hello.device->ids = {{"b", "2"}, {"a", "<1&>"}};
  // nonce is binary: the three bytes 01 02 03 encode as the base64 text AQID.
  hello.nonce = std::string("\x01\x02\x03", 3);
  EXPECT_EQ(encodeMsg(hello),
            "{\"type\":\"hello\",\"device\":{\"key\":\"\",\"keyKind\":\"\",\"ids\":{\"a\":\"\\u003c1\\u0026\\u003e\","
            "\"b\":\"2\"}},\"nonce\":\"AQID\"}\n");
}

// The keys TYPE, Nonce, SEQ and Call match their members in any case, and the unknown key whatever
// is parsed and then skipped.
TEST(Msg, DecodingMatchesKeysWithoutCaseAndIgnoresUnknownOnes) {
  auto m = decodeMsg(R"({"TYPE":"challenge","Nonce":"AQID","whatever":{"x":[1,2]},"SEQ":-5,
                        "Call":{"n":"Info","a":[ 1 , "x" ]},"credential":{"CREDENTIAL":"AA==","secret":"AQ=="}})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->type, "challenge");
  EXPECT_EQ(m->nonce, std::string("\x01\x02\x03", 3));
  EXPECT_EQ(m->seq, -5);
  // call keeps the raw text of its JSON value, inner spaces included, rather than a re-serialised
  // form.
  EXPECT_EQ(m->call, R"({"n":"Info","a":[ 1 , "x" ]})");
  ASSERT_TRUE(m->credential);
  // Inside credential, the key CREDENTIAL matches the credential member, and its base64 AA==
  // decodes to a single zero byte.
  EXPECT_EQ(m->credential->credential, std::string(1, '\0'));
}

// A field that is lost or altered on the way shows up as a difference between the two encodings.
// The device key holds byte 0xff, and text holds a non-ASCII letter, a line feed and a quote.
TEST(Msg, RoundTripKeepsEveryField) {
  Msg m;
  m.type = "hello";
  m.device = Device{"k\xff", "software", "", "", AK{"p", "d", "a", "s"}, {{"id", "v"}}, "PC", "user", "Windows 10",
                    true, false, "10.0.0.1", {"C:\\a.exe"}, "C:\\a.exe"};
  m.caps = capabilities();
  m.sig = "sig";
  m.code = 404;
  m.text = "ž\n\"";
  auto back = decodeMsg(encodeMsg(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(encodeMsg(*back), encodeMsg(m));
}

// Each case must give an error: a top level that is not an object, wrong member types, a seq that
// is not an integer or is out of int64 range, bad base64, truncated input, or extra text and
// commas around members.
TEST(Msg, BadMessagesAreErrorsNotCrashes) {
  std::string deep(20000, '[');
  const char* cases[] = {
      "not json", "", "[1,2]", "5", R"({"type":5})", R"({"seq":1e3})", R"({"seq":1.5})",
      R"({"seq":99999999999999999999})", R"({"seq":18446744073709551615})", R"({"nonce":"***"})",
      R"({"caps":"xml"})", R"({"device":[]})", R"({"type":"x")",
      // Whatever stands in a member is checked, read or not.
      R"({"x":[1,]})", R"({"x":01})", R"({"x":tru})", R"({"x":"\ud800"})", R"({"x":"\udc00\ud800"})",
      R"({"x":"\q"})", "{\"x\":\"a\nb\"}", "{\"x\":\"\xff\"}", "{\"x\":\"\xed\xa0\x80\"}",
      R"({"type":"x"} x)", R"({"type":"x",})", R"({"type" "x"})",
  };
  for (const char* c : cases) EXPECT_FALSE(decodeMsg(c)) << c;
  // 20000 unclosed brackets must return an error, not a crash.
  EXPECT_FALSE(decodeMsg("{\"call\":" + deep + "}"));
  // The message itself is the first of 10000 levels.
  std::string deepest = "{\"call\":" + std::string(9999, '[') + std::string(9999, ']') + "}";
  // The object plus 9999 arrays makes exactly 10000 levels, which is still accepted.
  EXPECT_TRUE(decodeMsg(deepest));
  // substr(8, size - 9) strips the 8 characters of {"call": and the final brace, leaving the 9999
  // nested arrays. Wrapping them in one more array gives 10001 levels, which triggers the depth
  // error.
  EXPECT_EQ(decodeMsg("{\"call\":[" + deepest.substr(8, deepest.size() - 9) + "]}").error().message,
            "message nested too deeply");
  // A bare null decodes to an empty message, not an error.
  auto null = decodeMsg("null");
  ASSERT_TRUE(null);
  EXPECT_EQ(null->type, "");
  // null members count as absent, so both text and call stay empty strings.
  auto nulls = decodeMsg(R"({"type":"ui","text":null,"call":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->text, "");
}

// The 300000 bytes step by 7 and so cover every byte value. They must survive base64 both in sig
// and inside call's raw JSON.
TEST(Msg, LargeMembersAndEscapes) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7);
  Msg big;
  big.type = "proof";
  big.sig = bytes;
  // text mixes a two-byte and a four-byte UTF-8 character with a quote, a backslash, '<' and
  // control byte 0x01, so all of them must be escaped and then restored.
  big.text = "\xC5\xBE\"\\<\x01\xF0\x9F\x98\x80";
  big.call = R"({"n":"WriteFile","a":["C:\\x.bin",")" + base64Encode(bytes) + "\"]}";
  auto back = decodeMsg(encodeMsg(big));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->sig, bytes);
  EXPECT_EQ(back->text, big.text);
  EXPECT_EQ(back->call, big.call);
  // Escapes, surrogate pairs included; a later member wins.
  auto m = decodeMsg(R"({"text":"x","TEXT":"\u017e\ud83d\ude00\/\t","sig":"AQ\u003d\u003d","call":null})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->text, "\xC5\xBE\xF0\x9F\x98\x80/\t");
  EXPECT_EQ(m->sig, "\x01");
  EXPECT_EQ(m->call, "");
}

TEST(Session, SignedBytesOfAChallenge) {
  // The signed bytes are the text palvendo v1, one zero byte, then the nonce: 11 + 1 + 3 = 15
  // bytes.
  EXPECT_EQ(challengeBytes(std::string("\x01\x02\x03", 3)), std::string("palvendo v1\0\x01\x02\x03", 15));
}

// An id comes back only for DBOpen with a string first argument. The reply's first result must be
// an integer and its second an empty string, null or an object, and s must be empty or absent. jet
// is true only in the row whose connection string names the Jet provider.
TEST(Session, OpenedDatabaseIsRecognisedFromCallAndReply) {
  struct Case {
    const char* call;
    const char* reply;
    bool opened;
    std::int64_t id;
    bool jet;
  } cases[] = {
      {R"({"n":"DBOpen","a":["Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb"]})", R"({"r":[3,""],"s":""})", true, 3, true},
      {R"({"n":"DBOpen","a":["Provider=SQLOLEDB"]})", R"({"r":[4,null]})", true, 4, false},
      {R"({"n":"DBOpen","a":["x"]})", R"({"r":[4,{"e":1}],"s":""})", true, 4, false},
      {R"({"n":"DBOpen","a":["x"]})", R"({"r":[4,"cannot open"],"s":""})", false, 0, false},
      {R"({"n":"DBOpen","a":["x"]})", R"({"r":[4,""],"s":"refused"})", false, 0, false},
      {R"({"n":"DBOpen","a":["x"]})", R"({"r":[4],"s":""})", false, 0, false},
      {R"({"n":"DBOpen","a":[]})", R"({"r":[4,""],"s":""})", false, 0, false},
      {R"({"n":"DBOpen","a":[5]})", R"({"r":[4,""],"s":""})", false, 0, false},
      {R"({"n":"DBQuery","a":["x"]})", R"({"r":[4,""],"s":""})", false, 0, false},
      {R"({"n":"DBOpen","a":["x"]})", R"({"r":["4",""],"s":""})", false, 0, false},
      {R"(nonsense)", R"({"r":[4,""]})", false, 0, false},
  };
  for (auto& c : cases) {
    auto got = openedDB(c.call, c.reply);
    EXPECT_EQ(got.has_value(), c.opened) << c.call << " " << c.reply;
    // id and jet are compared only when both the expectation and the result say the database
    // opened.
    if (got && c.opened) {
      EXPECT_EQ(got->id, c.id);
      EXPECT_EQ(got->jet, c.jet);
    }
  }
}

}  // namespace
}  // namespace orvik
