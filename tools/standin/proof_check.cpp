/*
 * Verifies a device proof with OpenSSL. The DER public key is parsed and must be an EC key; the
 * signature is then checked as a DER signature with SHA-256 over the bytes that
 * orvik::challengeBytes builds from the nonce.
 */
#include "proof_check.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "session/client.h"

namespace standin {

bool verifyProof(std::string_view spki, std::string_view nonce, std::string_view sig) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(spki.data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())),
                                                         EVP_PKEY_free);
  // A key that does not parse, or any key type other than EC, fails at once.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  std::string signed_bytes = orvik::challengeBytes(nonce);
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(signed_bytes.data()), signed_bytes.size()) == 1;
}

}  // namespace standin
