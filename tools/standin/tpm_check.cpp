/*
 * Checks the TPM fields a device sent in `hello` and builds the credential that only that TPM can
 * unwrap, both with OpenSSL. checkTpmFields requires the attestation key to be a restricted RSA
 * signing key. Its creation statement must name that key and hash the sent creation data, and must
 * carry a valid RSASSA-SHA256 signature by the key itself. The endorsement key must be RSA and
 * match its certificate when one is sent. The AttestedTpm it returns carries the object name and
 * endorsement key, the same pair makeCredential takes: an OAEP-encrypted seed, keys derived from
 * it by kdfaSha256, and the secret encrypted and HMACed into the blob.
 */
#include "tpm_check.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include "identity/p256.h"
#include "identity/tpm/attestation.h"
#include "identity/tpm/tpm_wire.h"

namespace standin {
namespace {

using orvik::fail;
namespace tpm = orvik::tpm;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using KeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Only reinterprets the view's bytes for OpenSSL's unsigned parameters, so the viewed string must
// outlive the pointer's use.
const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Parses DER SubjectPublicKeyInfo; the result is null when parsing fails, and every caller tests
// it before use.
Key publicKey(std::string_view spki) {
  const unsigned char* p = u8(spki);
  return Key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), EVP_PKEY_free);
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[32];
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), u8(data), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// The 32-bit TPM wire field written by tpm::Writer, used for KDFa's block counter and its bit
// count.
std::string be32(std::uint32_t v) {
  tpm::Writer w;
  w.u32(v);
  return w.bytes();
}

// False when the key does not parse or the signature fails; DigestVerify hashes `message` with
// SHA-256 itself, so the raw attested bytes are passed, not their digest.
bool verifyRsassa(std::string_view spki, std::string_view message, std::string_view signature) {
  Key key = publicKey(spki);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key.get()) != 1) return false;
  EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
  return EVP_DigestVerify(ctx.get(), u8(signature), signature.size(), u8(message), message.size()) == 1;
}

}  // namespace

// Counter mode: block i is HMAC(key, i | label | 0 | contextU | contextV | bits) and blocks are
// appended until enough bits exist. For 128 bits one 32-byte block is cut to 16; for 300 bits two
// blocks (64 bytes) are cut to 38; for 0 bits nothing is computed.
std::string kdfaSha256(std::string_view key, std::string_view label, std::string_view contextU,
                       std::string_view contextV, unsigned bits) {
  std::string out;
  std::string tail = std::string(label) + '\0' + std::string(contextU) + std::string(contextV) + be32(bits);
  for (std::uint32_t i = 1; out.size() * 8 < bits; ++i) out += hmacSha256(key, be32(i) + tail);
  out.resize((bits + 7) / 8);
  return out;
}

orvik::Result<AttestedTpm> checkTpmFields(const orvik::Device& d) {
  if (!d.ak || d.ekPub.empty()) return fail("no attestation key or endorsement key");
  const orvik::AK& ak = *d.ak;
  auto pub = tpm::parsePublicArea(ak.publicKey);
  if (!pub) return pub.error();
  // The key must stay in this TPM, have been generated inside it, and be a restricted signing key;
  // the decrypt check below rejects a key that could also decrypt.
  const std::uint32_t need = tpm::kAttrFixedTpm | tpm::kAttrFixedParent | tpm::kAttrSensitiveDataOrigin |
                             tpm::kAttrRestricted | tpm::kAttrSign;
  if (pub->type != tpm::kAlgRsa || pub->nameAlg != tpm::kAlgSha256 || (pub->attributes & need) != need ||
      (pub->attributes & tpm::kAttrDecrypt))
    return fail("the attestation key is not a restricted signing key of the TPM");
  auto info = tpm::parseCreationAttest(ak.createAttestation);
  if (!info) return info.error();
  // The name is computed from the public area, so a statement about any other key fails the
  // comparison.
  std::string name = tpm::objectName(ak.publicKey);
  if (info->objectName != name) return fail("the creation statement names another key");
  if (info->creationHash != orvik::sha256(ak.createData)) return fail("the creation statement is of other creation data");
  // The signature's wire form is algorithm, hash and a sized body of up to 512 bytes; done()
  // rejects trailing bytes.
  tpm::Reader sig(ak.createSignature);
  std::uint16_t alg = sig.u16(), hash = sig.u16();
  std::string_view bytes = sig.sized(512);
  if (!sig.done() || alg != tpm::kAlgRsassa || hash != tpm::kAlgSha256) return fail("the creation signature is not RSASSA-SHA256");
  auto akSpki = tpm::rsaSubjectPublicKeyInfo(ak.publicKey);
  if (!akSpki || !verifyRsassa(*akSpki, ak.createAttestation, bytes))
    return fail("the creation signature does not verify");
  // The endorsement key must be RSA because makeCredential encrypts the seed to it with OAEP.
  Key ek = publicKey(d.ekPub);
  if (!ek || EVP_PKEY_get_base_id(ek.get()) != EVP_PKEY_RSA) return fail("the endorsement key is not an RSA key");
  // The certificate is optional; when present only its public key is compared with the endorsement
  // key.
  if (!d.ekCert.empty()) {
    const unsigned char* p = u8(d.ekCert);
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(d.ekCert.size())),
                                                     X509_free);
    if (!cert) return fail("the endorsement certificate is not DER X.509");
    if (EVP_PKEY_eq(X509_get0_pubkey(cert.get()), ek.get()) != 1)
      return fail("the endorsement certificate is of another key");
  }
  return AttestedTpm{name, d.ekPub};
}

orvik::Result<orvik::Credential> makeCredential(std::string_view ekSpki, std::string_view objectName,
                                                std::string_view secret, std::string_view givenSeed) {
  Key ek = publicKey(ekSpki);
  if (!ek || EVP_PKEY_get_base_id(ek.get()) != EVP_PKEY_RSA) return fail("make-credential: not an RSA key");
  // The secret goes into a TPM2B_DIGEST, so it is limited to a SHA-256 digest's 32 bytes.
  if (secret.size() > 32) return fail("make-credential: the secret is longer than a digest");
  // A given seed makes the output reproducible; an empty one is replaced by 32 random bytes.
  std::string seed(givenSeed);
  if (seed.empty()) {
    seed.resize(32);
    RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), 32);
  }
  // The seed, RSA-OAEP (SHA-256) with the label "IDENTITY" and its NUL.
  KeyCtx ctx(EVP_PKEY_CTX_new(ek.get(), nullptr), EVP_PKEY_CTX_free);
  // sizeof counts the NUL, so the label is 9 bytes; it is duplicated because the context takes
  // ownership once set0 succeeds, and it is freed by hand only on the failure path.
  static const char kLabel[] = "IDENTITY";
  unsigned char* label = static_cast<unsigned char*>(OPENSSL_memdup(kLabel, sizeof kLabel));
  size_t outLen = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), label, sizeof kLabel) != 1) {
    OPENSSL_free(label);
    return fail("make-credential: OAEP set-up");
  }
  // The first call only asks for the output size, 256 bytes for a 2048-bit key.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, u8(seed), seed.size()) != 1)
    return fail("make-credential: OAEP");
  std::string encSeed(outLen, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(encSeed.data()), &outLen, u8(seed), seed.size()) != 1)
    return fail("make-credential: OAEP");
  encSeed.resize(outLen);

  // The credential as a TPM2B_DIGEST, AES-128-CFB under the storage key
  // (zero IV), then the outer HMAC over it and the name.
  std::string symKey = kdfaSha256(seed, "STORAGE", objectName, "", 128);
  std::string hmacKey = kdfaSha256(seed, "INTEGRITY", "", "", 256);
  tpm::Writer plain;
  // The plaintext is the size field plus the secret: a 32-byte secret gives 34 bytes.
  plain.sized(secret);
  // CFB adds no padding, so the ciphertext has the plaintext's length and the final step writes
  // nothing.
  std::string enc(plain.bytes().size(), '\0');
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  unsigned char iv[16] = {};
  int n = 0, m = 0;
  if (EVP_EncryptInit_ex(c.get(), EVP_aes_128_cfb128(), nullptr, u8(symKey), iv) != 1 ||
      EVP_EncryptUpdate(c.get(), reinterpret_cast<unsigned char*>(enc.data()), &n, u8(plain.bytes()),
                        static_cast<int>(plain.bytes().size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(enc.data()) + n, &m) != 1)
    return fail("make-credential: AES-CFB");
  std::string outer = hmacSha256(hmacKey, enc + std::string(objectName));
  tpm::Writer blob;
  // The blob is the sized HMAC followed by the bare ciphertext, with no outer size field.
  blob.sized(outer).raw(enc);
  return orvik::Credential{blob.bytes(), encSeed};
}

}  // namespace standin
