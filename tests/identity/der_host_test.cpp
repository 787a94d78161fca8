// Our DER forms checked against OpenSSL, an implementation of its own.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "identity/der.h"
#include "identity/device_key.h"
#include "identity/p256.h"
#include "session/client.h"
#include "standin/proof_check.h"
#include "support/openssl_random.h"

namespace orvik {
namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// Views a string's bytes as the unsigned pointer that OpenSSL's decode and bignum calls take. The
// pointer is valid only while the string lives unchanged.
const unsigned char* u8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A fresh random P-256 key from OpenSSL, owned by the Pkey so it is freed on every exit from a
// test.
Pkey opensslKey() { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free); }

std::string opensslPoint(EVP_PKEY* k) {
  // 65 bytes hold the uncompressed point: one prefix byte plus 32-byte X and Y. n receives the
  // length actually written.
  unsigned char buf[65];
  size_t n = 0;
  EXPECT_EQ(EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &n), 1);
  return std::string(reinterpret_cast<char*>(buf), n);
}

std::string opensslSpki(EVP_PKEY* k) {
  unsigned char* out = nullptr;
  // With out null, i2d_PUBKEY allocates the buffer itself, hence the OPENSSL_free. A failed encode
  // (n <= 0) yields an empty string rather than a negative size.
  int n = i2d_PUBKEY(k, &out);
  std::string s(reinterpret_cast<char*>(out), n > 0 ? n : 0);
  OPENSSL_free(out);
  return s;
}

std::string opensslSec1(EVP_PKEY* k) {
  unsigned char* out = nullptr;
  int n = i2d_PrivateKey(k, &out);  // type-specific form: ECPrivateKey for EC keys
  std::string s(reinterpret_cast<char*>(out), n > 0 ? n : 0);
  OPENSSL_free(out);
  return s;
}

std::string opensslSig(const std::string& r, const std::string& s) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // BN_bin2bn drops leading zero bytes, so OpenSSL chooses the minimal INTEGER form on its own.
  // set0 hands both numbers to sig, which frees them.
  ECDSA_SIG_set0(sig, BN_bin2bn(u8(r), static_cast<int>(r.size()), nullptr),
                 BN_bin2bn(u8(s), static_cast<int>(s.size()), nullptr));
  unsigned char* out = nullptr;
  int n = i2d_ECDSA_SIG(sig, &out);
  std::string der(reinterpret_cast<char*>(out), n > 0 ? n : 0);
  OPENSSL_free(out);
  ECDSA_SIG_free(sig);
  return der;
}

bool opensslVerify(const std::string& spki, const std::string& digest, const std::string& sig) {
  const unsigned char* p = u8(spki);
  // d2i_PUBKEY advances p past what it read; malformed input gives null and a plain false.
  Pkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                 EVP_PKEY_CTX_free);
  // Verifies against the prehashed digest directly, the same 32-byte digest the signers here sign.
  return EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), u8(sig), sig.size(), u8(digest), digest.size()) == 1;
}

TEST(DerOpenSSL, SubjectPublicKeyInfoBothWays) {
  // Eight keys vary the point bytes, including any leading zeros in X or Y.
  for (int i = 0; i < 8; ++i) {
    Pkey k = opensslKey();
    std::string point = opensslPoint(k.get());
    std::string theirs = opensslSpki(k.get());
    EXPECT_EQ(p256SubjectPublicKeyInfo(point), theirs);
    // A P-256 SubjectPublicKeyInfo is 91 bytes: 26 bytes of header and algorithm identifiers plus
    // the 65-byte point.
    ASSERT_EQ(theirs.size(), 91u);
    auto parsed = parseP256SubjectPublicKeyInfo(theirs);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, point);
    EXPECT_TRUE(checkP256Point(point));
  }
}

TEST(DerOpenSSL, Sec1BothWays) {
  // OpenSSL's key read by us: same public key.
  Pkey k = opensslKey();
  auto ours = SoftwareP256::fromSec1(opensslSec1(k.get()));
  ASSERT_TRUE(ours) << ours.error().message;
  EXPECT_EQ((*ours)->publicKey(), opensslSpki(k.get()));

  // Our key read by OpenSSL: same public key, and what it signs we verify.
  auto mine = SoftwareP256::generate();
  ASSERT_TRUE(mine);
  std::string der = (*mine)->sec1();
  const unsigned char* p = u8(der);
  Pkey back(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
  ASSERT_TRUE(back);
  EXPECT_EQ(opensslSpki(back.get()), (*mine)->publicKey());
  // Our SEC 1 output must equal what OpenSSL re-encodes from the same key, not merely parse.
  EXPECT_EQ(opensslSec1(back.get()), der);  // byte for byte the same encoding
}

TEST(DerOpenSSL, SignatureEncodingMatchesForEdgeNumbers) {
  const std::string zeros(32, '\0');
  // high has its top bit set, so DER needs a zero byte in front; lowTop needs none. leading
  // shrinks to the single byte 0x7f. leadingHigh loses five zero bytes, then, starting with 0xC3,
  // gains one back, giving a 28-byte INTEGER.
  std::string high(32, '\x80'), lowTop(32, '\x01'), leading = zeros;
  leading[31] = 0x7f;
  std::string leadingHigh = zeros;
  leadingHigh[5] = static_cast<char>(0xC3);
  // All 25 pairings of five r and five s values are encoded both ways and must match. Parsing must
  // return each value padded back to 32 bytes.
  for (const auto& r : {high, lowTop, leading, leadingHigh, randomBytes(32)}) {
    for (const auto& s : {high, lowTop, leading, leadingHigh, randomBytes(32)}) {
      std::string der = ecdsaDerSignature(r, s);
      EXPECT_EQ(der, opensslSig(r, s));
      auto parsed = parseEcdsaDerSignature(der);
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(parsed->r, r);
      EXPECT_EQ(parsed->s, s);
    }
  }
}

TEST(DerOpenSSL, OpenSSLSignatureParses) {
  Pkey k = opensslKey();
  std::string digest = sha256("nonce");
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(k.get(), nullptr),
                                                                 EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  // 80 bytes exceeds the largest DER P-256 signature of 72 bytes: two 33-byte INTEGERs with
  // headers plus the SEQUENCE header. n goes in as the room and comes out as the length.
  unsigned char buf[80];
  size_t n = sizeof buf;
  ASSERT_EQ(EVP_PKEY_sign(ctx.get(), buf, &n, u8(digest), digest.size()), 1);
  std::string der(reinterpret_cast<char*>(buf), n);
  auto parsed = parseEcdsaDerSignature(der);
  ASSERT_TRUE(parsed) << parsed.error().message;
  // Re-encoding the parsed parts must reproduce OpenSSL's bytes exactly, so parse and encode agree
  // on the minimal form.
  EXPECT_EQ(ecdsaDerSignature(parsed->r, parsed->s), der);
}

TEST(DerOpenSSL, SoftwareKeySignaturesVerify) {
  auto key = SoftwareP256::generate();
  ASSERT_TRUE(key);
  for (int i = 0; i < 4; ++i) {
    std::string nonce = randomBytes(16);
    // The key signs the hash of the challenge built from the nonce. The proof check gets only the
    // nonce and must rebuild the same challenge to succeed.
    auto sig = (*key)->sign(sha256(challengeBytes(nonce)));
    ASSERT_TRUE(sig) << sig.error().message;
    EXPECT_TRUE(standin::verifyProof((*key)->publicKey(), nonce, *sig));
  }
}

// A TPM-style raw r||s turned into DER verifies like any other signature.
TEST(DerOpenSSL, RawSignatureFromKeyVerifies) {
  Pkey k = opensslKey();
  std::string digest = sha256("raw");
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(k.get(), nullptr),
                                                                 EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  unsigned char buf[80];
  size_t n = sizeof buf;
  ASSERT_EQ(EVP_PKEY_sign(ctx.get(), buf, &n, u8(digest), digest.size()), 1);
  auto parsed = parseEcdsaDerSignature(std::string(reinterpret_cast<char*>(buf), n));
  ASSERT_TRUE(parsed);
  // Concatenating the 32-byte r and s gives the 64-byte raw form that rawSignatureToDer takes.
  auto der = rawSignatureToDer(parsed->r + parsed->s);
  ASSERT_TRUE(der);
  EXPECT_TRUE(opensslVerify(opensslSpki(k.get()), digest, *der));
}

}  // namespace
}  // namespace orvik
