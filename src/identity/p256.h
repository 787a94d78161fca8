// ECDSA P-256 in software (libgcrypt) and the DER forms the wire uses.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "identity/signer.h"

namespace orvik {

// Sets libgcrypt up once for the whole process; safe to call repeatedly.
void initCrypto();

std::string sha256(std::string_view data);

// DER SubjectPublicKeyInfo (id-ecPublicKey, prime256v1) of an uncompressed
// point (0x04 || X || Y, 65 bytes).
std::string p256SubjectPublicKeyInfo(std::string_view point);

// ASN.1 DER ECDSA-Sig-Value from r and s as big-endian unsigned numbers.
std::string ecdsaDerSignature(std::string_view r, std::string_view s);

// A P-256 key held in memory, made from the system's random source.
class SoftwareP256 final : public Signer {
 public:
  static Result<std::unique_ptr<SoftwareP256>> generate();
  ~SoftwareP256() override;

  std::string kind() const override { return "software"; }
  std::string publicKey() const override { return spki_; }
  Result<std::string> sign(std::string_view digest) override;

 private:
  SoftwareP256() = default;
  void* key_ = nullptr;  // gcry_sexp_t of the key pair
  std::string spki_;
};

}  // namespace orvik
