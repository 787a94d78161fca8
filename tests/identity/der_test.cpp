/*
 * Checks the DER helpers against fixed byte layouts. It covers how r and s become a signature, the
 * size and point of a generated public key, and the refusal of malformed keys, public keys and
 * signatures. It also checks that a SEC 1 scalar matches its stored point and that points are
 * range-checked.
 */
#include "identity/der.h"

#include <gtest/gtest.h>

#include <string>

#include "identity/p256.h"

namespace orvik {
namespace {

std::string hex(const std::string& h) {
  std::string out;
  // Reads hex two digits at a time; a trailing odd digit is ignored.
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// The TPM gives r and s as the two halves of 64 bytes: a set top bit needs a
// zero byte in front, leading zero bytes are dropped.
TEST(Der, SignatureFromHalvesWithHighBitsAndLeadingZeros) {
  std::string r(32, '\xff');
  std::string s(32, '\0');
  s[2] = 0x01;
  s[31] = 0x02;
  std::string der = ecdsaDerSignature(r, s);
  std::string want = std::string("\x30\x4f\x02\x21\x00", 5) + r + "\x02\x1e" + s.substr(2);
  // Worked size: r of 0xff bytes needs a zero in front, so 2+1+32 = 35 bytes. s loses its two
  // leading zeros, so 2+30 = 32 bytes. 35+32 = 67 goes into the length byte, replacing the 0x4f
  // written first.
  want[1] = static_cast<char>(want.size() - 2);
  EXPECT_EQ(der, want);
  // An all-zero value is still one INTEGER byte.
  EXPECT_EQ(ecdsaDerSignature(std::string(32, '\0'), std::string(1, '\x7f')), hex("300602010002017f"));
}

TEST(Der, SpkiIs91Bytes) {
  auto key = SoftwareP256::generate();
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)->publicKey().size(), 91u);
  auto point = parseP256SubjectPublicKeyInfo((*key)->publicKey());
  ASSERT_TRUE(point) << point.error().message;
  EXPECT_EQ(point->size(), 65u);
  EXPECT_TRUE(checkP256Point(*point));
}

TEST(Der, BadInputIsRefused) {
  auto key = SoftwareP256::generate();
  ASSERT_TRUE(key);
  std::string sec1 = (*key)->sec1();
  std::string spki = (*key)->publicKey();
  std::string sig = ecdsaDerSignature(std::string(32, '\x11'), std::string(32, '\x22'));

  struct Case {
    const char* name;
    std::string input;
    int kind;  // 0 sec1, 1 spki, 2 signature
  };
  std::string otherCurve = sec1;
  // Overwrites the last byte of the curve identifier found in the key, so the key names a
  // different curve.
  otherCurve[otherCurve.find(hex("2a8648ce3d030107")) + 7] = 0x22;  // some other curve
  std::string badVersion = sec1;
  badVersion[4] = 0x02;
  // Same signature with its length written in long form; DER allows that only for lengths of 128
  // or more.
  std::string longForm = hex("3081") + std::string(1, static_cast<char>(sig.size() - 2)) + sig.substr(2);
  std::string negative = sig;
  // Both halves of sig start with a byte below 0x80, so sig begins 30 44 02 20. Offset 4 is r's
  // first byte, and 0x91 makes r negative.
  negative[4] = static_cast<char>(0x91);
  // r gets a zero byte it does not need, since 0x11 has its top bit clear. The rest is sig's
  // untouched s, taken after the 2-byte header and the 34-byte r. 35+34 = 69 gives 0x45.
  std::string padded = hex("3045") + hex("022100") + std::string(32, '\x11') + sig.substr(2 + 34);
  const Case cases[] = {
      {"empty key", "", 0},
      {"truncated key", sec1.substr(0, sec1.size() - 1), 0},
      {"key with trailing byte", sec1 + std::string(1, '\0'), 0},
      {"key on another curve", otherCurve, 0},
      {"key of version 2", badVersion, 0},
      {"public key given as key", spki, 0},
      {"spki truncated", spki.substr(0, 90), 1},
      {"spki compressed point", spki.substr(0, 26) + std::string(1, '\x02') + spki.substr(27), 1},
      {"spki of a private key", sec1, 1},
      {"signature indefinite", hex("3080") + sig.substr(2), 2},
      {"signature long form for short length", longForm, 2},
      {"signature negative r", negative, 2},
      {"signature r with a needless zero", padded, 2},
      {"signature with trailing", sig + std::string(1, '\0'), 2},
      {"signature zero r", ecdsaDerSignature(std::string(1, '\0'), std::string(1, '\x01')), 2},
      {"signature 33-byte r", ecdsaDerSignature(std::string(33, '\x01'), std::string(1, '\x01')), 2},
  };
  for (const auto& c : cases) {
    bool ok = c.kind == 0   ? bool(SoftwareP256::fromSec1(c.input))
              : c.kind == 1 ? bool(parseP256SubjectPublicKeyInfo(c.input))
                            : bool(parseEcdsaDerSignature(c.input));
    EXPECT_FALSE(ok) << c.name;
  }
}

TEST(Der, Sec1PublicKeyMustBelongToTheScalar) {
  auto a = SoftwareP256::generate();
  auto b = SoftwareP256::generate();
  ASSERT_TRUE(a && b);
  auto pa = parseP256SubjectPublicKeyInfo((*a)->publicKey());
  auto pb = parseP256SubjectPublicKeyInfo((*b)->publicKey());
  auto sa = parseSec1PrivateKey((*a)->sec1());
  ASSERT_TRUE(pa && pb && sa);
  auto mixed = SoftwareP256::fromSec1(sec1PrivateKey(sa->scalar, *pb));
  ASSERT_FALSE(mixed);
  EXPECT_NE(mixed.error().message.find("does not belong"), std::string::npos) << mixed.error().message;
  // Without the public point the scalar alone gives the same key.
  auto bare = SoftwareP256::fromSec1(hex("3025020101") + hex("0420") + sa->scalar);
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ((*bare)->publicKey(), (*a)->publicKey());
  // The group order itself is not a key.
  std::string order = hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
  EXPECT_FALSE(SoftwareP256::fromSec1(hex("3025020101") + hex("0420") + order));
}

TEST(Der, PointChecks) {
  auto key = SoftwareP256::generate();
  ASSERT_TRUE(key);
  std::string point = *parseP256SubjectPublicKeyInfo((*key)->publicKey());
  std::string off = point;
  off[64] ^= 1;
  EXPECT_FALSE(checkP256Point(off));
  EXPECT_FALSE(checkP256Point(std::string(65, '\0').replace(0, 1, 1, '\x04')));
  EXPECT_FALSE(checkP256Point(point.substr(0, 64)));
  // x = p is refused even though it equals 0 modulo p.
  std::string p = hex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
  // Keeps Y from the real point and swaps X for p, so only the range check on X can refuse it.
  EXPECT_FALSE(checkP256Point(std::string(1, '\x04') + p + point.substr(33)));
}

}  // namespace
}  // namespace orvik
