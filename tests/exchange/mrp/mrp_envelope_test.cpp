/*
 * Tests the envelope that wraps each API message: deriving its two keys, AES counter mode
 * including how the counter wraps, sealing in the exact service format, and each way opening an
 * answer can fail. Answer builds a sealed answer from its parts and lets a case spoil the
 * parameters, data or MAC after the MAC is computed. remac recomputes the MAC so that a later
 * check is reached. opened() reduces mrpOpen's result to "ok:" plus the plain text, or to the
 * error text, so each table compares one string. Fixed byte keys make the sealed output the same
 * on every run.
 */
#include "exchange/mrp/mrp_envelope.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>

#include "base/base64.h"
#include "base/hex.h"

namespace orvik {
namespace {

// Reads two hex digits at a time; an odd last digit is dropped because the loop needs a full pair.
std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// Gives 32 consecutive byte values starting at first. bytesFrom(0) is the seal key, bytesFrom(100)
// the varKey and bytesFrom(1) a wrong key.
std::string bytesFrom(int first) {
  std::string s;
  for (int i = 0; i < 32; ++i) s += static_cast<char>(first + i);
  return s;
}

const std::string kSealKey = bytesFrom(0);
const std::string kVarKey = bytesFrom(100);
constexpr char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

std::string zlibOf(std::string_view s) {
  // compressBound sizes the buffer, compress2 writes the real length back into n, and the resize
  // keeps only that much.
  uLongf n = compressBound(static_cast<uLong>(s.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()),
            static_cast<uLong>(s.size()), Z_DEFAULT_COMPRESSION);
  out.resize(n);
  return out;
}

// An answer built piece by piece, so that each piece can be spoiled.
struct Answer {
  // With the defaults the answer opens to plain; each failure case changes one field or sets
  // spoil.
  std::string key = kSealKey;
  std::string auth = "hmac_sha256";
  std::string compression = "zlib", encryption = "aes";
  std::string varKey = kVarKey;
  std::string plain = "<mrpResponse><data>x</data></mrpResponse>";
  // spoil runs after the MAC is computed, so any change it makes breaks the MAC unless it also
  // calls remac.
  std::function<void(std::string& params, std::string& data, std::string& code)> spoil;
  std::string before, after;  // around the envelope element

  // The data is the zlib stream of plain when compression is "zlib" and plain itself for any other
  // value, so "deflate" labels uncompressed bytes. The MAC covers the raw parameters and data, and
  // all three parts are then base64 inside CDATA.
  std::string text() const {
    MRPAPIKeys k = mrpAPIKeys(key);
    std::string params = std::string(kDecl) + "<mrpEncodingParams compression=\"" + compression + "\" encryption=\"" +
                         encryption + "\"><varKey>" + base64Encode(varKey) + "</varKey></mrpEncodingParams>";
    std::string data = mrpCTR(k.e, varKey, compression == "zlib" ? zlibOf(plain) : plain);
    std::string code = mrpAPIMAC(k.a, params, data);
    if (spoil) spoil(params, data, code);
    return std::string(kDecl) + "\r\n" + before + "<mrpEnvelope><encodedBody authentication=\"" + auth +
           "\"><encodingParams><![CDATA[" + base64Encode(params) + "]]></encodingParams><encodedData><![CDATA[" +
           base64Encode(data) + "]]></encodedData><authCode><![CDATA[" + base64Encode(code) +
           "]]></authCode></encodedBody></mrpEnvelope>" + after;
  }
};

// The MAC recomputed over spoiled parameters or data, so that the check
// after it is reached.
void remac(std::string& params, std::string& data, std::string& code) {
  // This always uses kSealKey, the key opened() opens with.
  code = mrpAPIMAC(mrpAPIKeys(kSealKey).a, params, data);
}

// The default largest plain size is 1 MiB.
std::string opened(std::string_view answer, size_t largest = 1 << 20) {
  auto r = mrpOpen(kSealKey, answer, largest);
  return r ? "ok:" + *r : r.error().message;
}

TEST(MRPEnvelope, KeysAreTheTwoHKDFExpandBlocks) {
  // RFC 5869 test case 3 (empty salt and info): its PRK expands to this OKM.
  MRPAPIKeys k = mrpAPIKeys(unhex("19e13769dcf31cf3ddc3c2439c5a7bdb5e5334bbf9440bb8eb6505c00f77f1a0"));
  EXPECT_EQ(hexLower(k.e), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
  // Only the first 20 hex digits, 10 bytes, of the MAC key are compared.
  EXPECT_EQ(hexLower(k.a).substr(0, 20), "9d201395faa4b61a96c8");
}

TEST(MRPEnvelope, AESCounterModeVectors) {
  // NIST SP 800-38A, F.5.5 CTR-AES256.Encrypt.
  const std::string key = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const std::string ctr = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const std::string plain = unhex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b"
      "417be66c3710");
  const std::string cipher =
      "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2"
      "dd08457941a6";
  EXPECT_EQ(hexLower(mrpAESCTR(key, ctr, plain)), cipher);
  EXPECT_EQ(mrpAESCTR(key, ctr, unhex(cipher)), plain);
  // A short last block uses only as many key-stream bytes as it has.
  EXPECT_EQ(hexLower(mrpAESCTR(key, ctr, plain.substr(0, 21))), cipher.substr(0, 42));
}

TEST(MRPEnvelope, CounterKeepsItsFirstByte) {
  const std::string key(32, 'k');
  // Under 07 ff..ff the low fifteen bytes roll over to zero while the first byte stays 07.
  std::string wrap = unhex("07ffffffffffffffffffffffffffffff");
  std::string zero = unhex("07000000000000000000000000000000");
  const std::string data(48, '\0');
  std::string stream = mrpAESCTR(key, wrap, data);
  // The second block runs under 07 00..00, not under 08 00..00.
  EXPECT_EQ(stream.substr(16), mrpAESCTR(key, zero, data.substr(16)));
  EXPECT_EQ(stream.substr(0, 16), mrpAESCTR(key, wrap, data.substr(0, 16)));
  // Far from the wrap the counter steps as usual.
  std::string ctr = unhex("00fffffffffffffeffffffffffffffff");
  std::string next = unhex("00ffffffffffffff0000000000000000");
  EXPECT_EQ(mrpAESCTR(key, ctr, data).substr(16, 16), mrpAESCTR(key, next, data.substr(0, 16)));
}

// With the fixed varKey the seal is deterministic, so the whole output can be compared.
TEST(MRPEnvelope, SealIsTheServiceFormatByteForByte) {
  const std::string request = std::string(kDecl) +
                              "\r\n<mrpRequest><request command=\"EXPCISRAD0\" requestId=\"ORQ0011223344556677\"/><data>"
                              "</data></mrpRequest>\r\n";
  // Made by an independent implementation of the format.
  const std::string expected =
      std::string(kDecl) +
      "\r\n<mrpEnvelope><encodedBody authentication=\"hmac_sha256\"><encodingParams><![CDATA[" +
      base64Encode(mrpEncodingParams(kVarKey)) +
      "]]></encodingParams><encodedData><![CDATA["
      "etPkjRSB03DXPtYdlsIx1bUu9cQSbHoxNLFWmLPviWna1ts/aOGh3Jrm//po+Of3HiweeeYHSiirTITe0fqGqobmim9bT2f/HF5ZyhOIG5W89BIO9OXD"
      "Ax9N8jzCm4XqNJRqFuxMrCDoQRvxflZ0w9JIGsLXSsvm+QAGV0k=]]></encodedData><authCode><![CDATA["
      "+55m8nlcxSZ6Gho4llPb4omr+vgA6YENwQ10z4G64yg=]]></authCode></encodedBody></mrpEnvelope>";
  // The parameters carry the UTF-8 declaration, the zlib and aes attributes, and the varKey in
  // base64.
  EXPECT_EQ(mrpEncodingParams(kVarKey),
            std::string(kDecl) +
                "<mrpEncodingParams compression=\"zlib\" encryption=\"aes\"><varKey>"
                "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoM=</varKey></mrpEncodingParams>");
  EXPECT_EQ(mrpSeal(kSealKey, request, kVarKey), expected);
}

// The answer is sealed under kSealKey. Opening returns the inner text whole, including its
// declaration and CRLF.
TEST(MRPEnvelope, OpensAnAnswerOfAnotherImplementation) {
  const std::string answer =
      std::string(kDecl) +
      "\r\n<mrpEnvelope><encodedBody authentication=\"hmac_sha256\"><encodingParams><![CDATA["
      "PD94bWwgdmVyc2lvbj0iMS4wIiBlbmNvZGluZz0iVVRGLTgiPz48bXJwRW5jb2RpbmdQYXJhbXMgY29tcHJlc3Npb249InpsaWIiIGVuY3J5cHRpb249"
      "ImFlcyI+PHZhcktleT5aR1ZtWjJocGFtdHNiVzV2Y0hGeWMzUjFkbmQ0ZVhwN2ZIMStmNENCZ29NPTwvdmFyS2V5PjwvbXJwRW5jb2RpbmdQYXJhbXM+"
      "]]></encodingParams><encodedData><![CDATA["
      "etPkjRSB03DXPtYdlsIx1bUu9cQSbHoxNLFWmLPviWna1ts/aOGh3Jrm//po+Of3Hi6bm+P4TLIAUtlgC6RDClz+y9ZKQUsyaRMVGwPE6oV7GN9ne7OP"
      "Dm56sAXibRL9LTw+IMUnxx+PY5l+IVyoYlOsq9yYkz8oEX3LMlq7PkKSR+Bu3OtLiMxTtqk/cRs03ixy6s6pJGYd9Ep2aLUP4cj7k9hfZguH96fuiH7o"
      "]]></encodedData><authCode><![CDATA[/QdEVZGlK+GVv0yDZ0nAVycrhAsEduVmkuqPLAvlKkc=]]></authCode></encodedBody>"
      "</mrpEnvelope>";
  EXPECT_EQ(opened(answer),
            "ok:" + std::string(kDecl) +
                "\r\n<mrpResponse><status><request command=\"EXPCISRAD0\" requestId=\"ORQ0011223344556677\"/></status>"
                "<data><SeriesList>\xC4\x8C\xC3\xADseln\xC3\xA9 \xC5\x99\x61\x64y</SeriesList></data></mrpResponse>");
}

// Each mrpVarKey() call gives 32 new bytes, so two seals of one request differ yet both open to
// it.
TEST(MRPEnvelope, EachSealIsNewAndOpensToTheSameXml) {
  const std::string request = "<mrpRequest>\xC4\x8D</mrpRequest>";
  std::string a = mrpSeal(kSealKey, request, mrpVarKey());
  std::string b = mrpSeal(kSealKey, request, mrpVarKey());
  EXPECT_NE(a, b);
  EXPECT_EQ(opened(a), "ok:" + request);
  EXPECT_EQ(opened(b), "ok:" + request);
  EXPECT_EQ(mrpVarKey().size(), 32u);
  EXPECT_NE(mrpVarKey(), mrpVarKey());
}

TEST(MRPEnvelope, OpeningFailsWithTheRightText) {
  const std::string plain(kMRPPlainAnswer), mac(kMRPBadMAC), notEnv(kMRPNotEnvelope);
  const std::string noParams(kMRPNoParams), noInflate(kMRPNoInflate);
  // Returns a spoil that replaces the MAC with the given bytes.
  auto setCode = [](std::string code) {
    return [code](std::string&, std::string&, std::string& c) { c = code; };
  };
  // A wrong key or a changed data byte fails on the MAC. A MAC that is not 32 bytes, another
  // authentication, empty parameters, an encryption other than exactly "aes", or a varKey that is
  // not 32 bytes makes the answer count as not sealed. The MAC is checked before the parameters
  // are parsed, so unreadable parameters give noParams only after remac.
  struct Case {
    const char* name;
    // Without compression the answer still opens. A plain text of exactly the limit passes and one
    // byte more fails, compressed or not. A DOCTYPE or an unclosed tag next to the envelope gives
    // notEnv.
    std::function<void(Answer&)> change;
    std::string want;
  } cases[] = {
      {"sealed right", [](Answer&) {}, "ok:<mrpResponse><data>x</data></mrpResponse>"},
      {"another key", [](Answer& a) { a.key = bytesFrom(1); }, mac},
      {"one data byte changed", [](Answer& a) { a.spoil = [](std::string&, std::string& d, std::string&) { d[3] ^= 1; }; },
       mac},
      {"31-byte code", [&](Answer& a) { a.spoil = [](std::string&, std::string&, std::string& c) { c.pop_back(); }; },
       plain},
      {"33-byte code", [&](Answer& a) { a.spoil = setCode(std::string(33, 'c')); }, plain},
      {"other authentication", [](Answer& a) { a.auth = "hmac_sha1"; }, plain},
      {"unreadable parameters, wrong code",
       [](Answer& a) { a.spoil = [](std::string& p, std::string&, std::string&) { p = "not xml <"; }; }, mac},
      {"unreadable parameters",
       [](Answer& a) {
         a.spoil = [](std::string& p, std::string& d, std::string& c) {
           p = "not xml <";
           remac(p, d, c);
         };
       },
       noParams},
      {"parameters of another root",
       [](Answer& a) {
         a.spoil = [](std::string& p, std::string& d, std::string& c) {
           p = "<params encryption=\"aes\"/>";
           remac(p, d, c);
         };
       },
       noParams},
      {"empty parameters",
       [](Answer& a) {
         a.spoil = [](std::string& p, std::string& d, std::string& c) {
           p.clear();
           remac(p, d, c);
         };
       },
       plain},
      {"encryption des", [](Answer& a) { a.encryption = "des"; }, plain},
      {"encryption AES", [](Answer& a) { a.encryption = "AES"; }, plain},
      {"31-byte varKey", [](Answer& a) { a.varKey.pop_back(); }, plain},
      {"deflate", [](Answer& a) { a.compression = "deflate"; },
       "the API's answer uses an unknown compression \"deflate\""},
      {"no compression", [](Answer& a) { a.compression = ""; }, "ok:<mrpResponse><data>x</data></mrpResponse>"},
      {"stream cut off",
       [](Answer& a) {
         a.plain = std::string(5000, 'q') + "tail";
         a.spoil = [](std::string& p, std::string& d, std::string& c) {
           // Cutting 6 bytes removes the 4-byte zlib checksum and the end of the compressed data,
           // so inflating cannot finish.
           d.resize(d.size() - 6);
           remac(p, d, c);
         };
       },
       noInflate},
      {"not zlib",
       [](Answer& a) {
         a.spoil = [](std::string& p, std::string& d, std::string& c) {
           // Flipping bits in the first byte spoils the zlib header.
           d[0] ^= 0x55;
           remac(p, d, c);
         };
       },
       noInflate},
      {"exactly the largest size", [](Answer& a) { a.plain = std::string(1 << 20, 'z'); },
       "ok:" + std::string(1 << 20, 'z')},
      {"one byte past it", [](Answer& a) { a.plain = std::string((1 << 20) + 1, 'z'); },
       "the API's answer is larger than 1 MiB: narrow the filter or read fewer rows"},
      {"one byte past it, uncompressed",
       [](Answer& a) {
         a.compression = "";
         a.plain = std::string((1 << 20) + 1, 'z');
       },
       "the API's answer is larger than 1 MiB: narrow the filter or read fewer rows"},
      {"DOCTYPE before it", [](Answer& a) { a.before = "<!DOCTYPE mrpEnvelope>"; }, notEnv},
      {"DOCTYPE after it", [](Answer& a) { a.after = "<!DOCTYPE x>"; }, notEnv},
      {"unreadable after it", [](Answer& a) { a.after = "<a"; }, notEnv},
  };
  // Each case starts from a new Answer, so changes never carry over from one case to the next.
  for (const auto& c : cases) {
    Answer a;
    c.change(a);
    EXPECT_EQ(opened(a.text()), c.want) << c.name;
  }
}

TEST(MRPEnvelope, OtherAnswerShapes) {
  const std::string plain(kMRPPlainAnswer), notEnv(kMRPNotEnvelope);
  Answer good;
  std::string text = good.text();
  std::string spaced = text;
  // Line breaks and blanks inside the data's base64.
  size_t at = spaced.find("<encodedData><![CDATA[") + 22;
  // The later position is inserted into first, so the earlier offset is not shifted.
  spaced.insert(at + 8, "\r\n  \t");
  spaced.insert(at + 4, " \n");
  // Blanks inside the base64 are skipped. An envelope with no encodedBody, a prefixed root, or
  // encodingParams with no encodedData counts as not sealed; another root, empty text or text that
  // is not XML is not an envelope at all.
  struct Case {
    std::string answer, want;
  } cases[] = {
      {spaced, "ok:" + good.plain},
      {"<mrpEnvelope><body><mrpResponse/></body></mrpEnvelope>", plain},
      {"<mrpResponse/>", notEnv},
      {"", notEnv},
      {"not XML", notEnv},
      {"<x:mrpEnvelope xmlns:x=\"urn:x\"/>", plain},
      {"<mrpEnvelope><encodedBody authentication=\"hmac_sha256\"><encodingParams>!!</encodingParams>"
       "<authCode>" +
           base64Encode(std::string(32, 'c')) + "</authCode></encodedBody></mrpEnvelope>",
       plain},
      {"<mrpEnvelope><encodedBody authentication=\"hmac_sha256\"><encodingParams>QQ</encodingParams>"
       "<authCode>" +
           base64Encode(std::string(32, 'c')) + "</authCode></encodedBody></mrpEnvelope>",
       plain},
  };
  for (const auto& c : cases) EXPECT_EQ(opened(c.answer), c.want) << c.answer.substr(0, 80);
}

TEST(MRPEnvelope, ABombStopsPastTheLargestSize) {
  Answer bomb;
  // 64 MiB of zeros against a 1 MiB limit: opening must stop once past the limit and report the
  // same size text as an ordinary large answer.
  bomb.plain = std::string(64 << 20, '\0');  // compresses to about 64 KiB
  EXPECT_EQ(opened(bomb.text(), 1 << 20), "the API's answer is larger than 1 MiB: narrow the filter or read fewer rows");
}

// mrpDirective is true for a DOCTYPE or ENTITY declaration outside CDATA, an unclosed element, an
// undefined entity or a charset it cannot read. It is false for text after the root, CDATA
// content, and a windows-1250 declaration.
TEST(MRPEnvelope, DirectiveOrUnreadable) {
  struct Case {
    const char* data;
    bool directive;
  } cases[] = {
      {"<a/>", false},
      {"<a/><b/> text", false},
      {"<!DOCTYPE a><a/>", true},
      {"<a><![CDATA[<!DOCTYPE a>]]></a>", false},
      {"<a/><!-- c --><!ENTITY x \"y\">", true},
      {"<a>", true},
      {"<a>&unknown;</a>", true},
      {"<?xml version=\"1.0\" encoding=\"windows-1250\"?><a>\x9A</a>", false},
      {"<?xml version=\"1.0\" encoding=\"koi8-r\"?><a/>", true},
  };
  for (const auto& c : cases) EXPECT_EQ(mrpDirective(c.data), c.directive) << c.data;
}

}  // namespace
}  // namespace orvik
