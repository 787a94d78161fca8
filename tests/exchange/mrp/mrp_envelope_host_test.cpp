// The envelope against a second implementation on OpenSSL: what ours seals,
// OpenSSL's code opens, and the other way round.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <string>

#include "base/base64.h"
#include "exchange/mrp/mrp_envelope.h"
#include "support/openssl_random.h"

namespace orvik {
namespace {

// Runs OpenSSL's HKDF in expand-only mode with SHA-256 and no info, using the service key itself
// as the pseudorandom key. The first 32 of the 64 bytes are the encryption key and the last 32 the
// MAC key. Each step is an EXPECT, so a failing call shows up while the test goes on.
std::string hkdfExpand(const std::string& prk, size_t n) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  std::string out(n, '\0');
  size_t len = n;
  EXPECT_EQ(EVP_PKEY_derive_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_hkdf_mode(ctx, EVP_PKEY_HKDEF_MODE_EXPAND_ONLY), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char*>(prk.data()), prk.size()), 1);
  EXPECT_EQ(EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), &len), 1);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// HMAC-SHA256 through OpenSSL's one-shot call; the result is 32 bytes.
std::string hmac(const std::string& key, const std::string& data) {
  unsigned char out[32];
  unsigned n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string sha(const std::string& data) {
  unsigned char out[32];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<char*>(out), 32);
}

// AES-256 in counter mode, where encrypting and decrypting are the same operation, so this serves
// both. Counter mode leaves nothing buffered, so no final call is needed, and empty input skips
// the update.
std::string ctr(const std::string& key, const std::string& iv, const std::string& data) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_256_ctr(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  std::string out(data.size(), '\0');
  int n = 0;
  if (!data.empty())
    EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(c);
  return out;
}

// Returns the text between the first open and the next close after it, or "" when open is absent.
// With no close, npos minus the start makes substr take the rest of the string.
std::string between(const std::string& s, const std::string& open, const std::string& close) {
  size_t a = s.find(open);
  if (a == std::string::npos) return "";
  a += open.size();
  return s.substr(a, s.find(close, a) - a);
}

// Opens an envelope of the form ours writes.
std::string osslOpen(const std::string& serviceKey, const std::string& env) {
  std::string keys = hkdfExpand(serviceKey, 64);
  std::string e = keys.substr(0, 32), a = keys.substr(32);
  auto params = base64Decode(between(env, "<encodingParams><![CDATA[", "]]>"));
  auto data = base64Decode(between(env, "<encodedData><![CDATA[", "]]>"));
  auto code = base64Decode(between(env, "<authCode><![CDATA[", "]]>"));
  if (!params || !data || !code) return "no base64";
  // The MAC covers the decoded parameters followed by the decoded data, and it is checked before
  // anything is decrypted.
  if (hmac(a, *params + *data) != *code) return "bad code";
  auto varKey = base64Decode(between(*params, "<varKey>", "</varKey>"));
  if (!varKey) return "no varKey";
  // The data key is HMAC(e, varKey), and the counter starts at the first 16 bytes of
  // SHA-256(varKey).
  std::string compressed = ctr(hmac(e, *varKey), sha(*varKey).substr(0, 16), *data);
  // The output buffer is 1 MiB, so a larger plain text makes uncompress fail and returns "no
  // zlib"; the test sizes stay below it.
  std::string out(1 << 20, '\0');
  uLongf n = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(compressed.data()),
                 compressed.size()) != Z_OK)
    return "no zlib";
  out.resize(n);
  return out;
}

std::string osslSeal(const std::string& serviceKey, const std::string& xml) {
  std::string keys = hkdfExpand(serviceKey, 64);
  std::string e = keys.substr(0, 32), a = keys.substr(32);
  // A random 40-byte seed hashed with SHA-256 gives the 32-byte varKey.
  std::string seed(40, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), 40);
  std::string varKey = sha(seed);
  std::string params =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><mrpEncodingParams compression=\"zlib\" encryption=\"aes\"><varKey>" +
      base64Encode(varKey) + "</varKey></mrpEncodingParams>";
  std::string z(compressBound(xml.size()), '\0');
  uLongf n = z.size();
  compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(xml.data()), xml.size(), 9);
  z.resize(n);
  std::string data = ctr(hmac(e, varKey), sha(varKey).substr(0, 16), z);
  // The MAC is computed over the raw parameters and data, before base64, just as osslOpen checks
  // it.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<mrpEnvelope><encodedBody authentication=\"hmac_sha256\">"
         "<encodingParams><![CDATA[" +
         base64Encode(params) + "]]></encodingParams><encodedData><![CDATA[" + base64Encode(data) +
         "]]></encodedData><authCode><![CDATA[" + base64Encode(hmac(a, params + data)) +
         "]]></authCode></encodedBody></mrpEnvelope>";
}

TEST(MRPEnvelopeCrossCheck, KeysEqualOpenSSLHKDFExpand) {
  for (int i = 0; i < 8; ++i) {
    std::string key = randomBytes(32);
    MRPAPIKeys k = mrpAPIKeys(key);
    // The two keys joined must equal 64 bytes of HKDF output, for eight random service keys.
    EXPECT_EQ(k.e + k.a, hkdfExpand(key, 64));
  }
}

TEST(MRPEnvelopeCrossCheck, OursOpensWithOpenSSL) {
  // Sizes around one AES block (15, 16, 17) and larger ones, with random bytes between the tags.
  for (size_t size : {0, 1, 15, 16, 17, 4096, 300000}) {
    std::string key = randomBytes(32);
    std::string xml = "<mrpRequest>" + randomBytes(size) + "</mrpRequest>";
    EXPECT_EQ(osslOpen(key, mrpSeal(key, xml, mrpVarKey())), xml) << size;
  }
}

TEST(MRPEnvelopeCrossCheck, OpenSSLsOpensWithOurs) {
  for (size_t size : {0, 1, 31, 65536, 300001}) {
    std::string key = randomBytes(32);
    std::string xml = "<mrpResponse>" + std::string(size, 'r') + randomBytes(size / 3) + "</mrpResponse>";
    // The opening limit is 1 MiB, and the largest case, 300001 plus 100000 bytes and the tags,
    // stays under it.
    auto opened = mrpOpen(key, osslSeal(key, xml), 1 << 20);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, xml);
    // An envelope opened with another random key must fail on the MAC, not at a later step.
    EXPECT_EQ(mrpOpen(randomBytes(32), osslSeal(key, xml), 1 << 20).error().message, kMRPBadMAC);
  }
}

TEST(MRPEnvelopeCrossCheck, CounterModeEqualsOpenSSL) {
  // Lengths below, at and past one block, so partial last blocks are compared as well.
  for (size_t size : {1, 16, 33, 1000}) {
    std::string key = randomBytes(32), iv = randomBytes(16), data = randomBytes(size);
    EXPECT_EQ(mrpAESCTR(key, iv, data), ctr(key, iv, data));
    EXPECT_EQ(mrpHMAC(key, data), hmac(key, data));
  }
}

}  // namespace
}  // namespace orvik
