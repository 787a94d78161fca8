// ECDSA P-256 in software (libgcrypt) and the DER forms the wire uses.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "identity/der.h"
#include "identity/signer.h"

namespace orvik {

// Sets libgcrypt up once for the whole process; safe to call repeatedly.
void initCrypto();

std::string sha256(std::string_view data);

// An uncompressed point (0x04 || X || Y) that lies on P-256, with both
// coordinates below the field prime.
Status checkP256Point(std::string_view point);

// A P-256 key held in memory.
class SoftwareP256 final : public Signer {
 public:
  // A new key from the system's random source.
  static Result<std::unique_ptr<SoftwareP256>> generate();
  // The key of a SEC 1 ECPrivateKey. A public point kept beside the scalar
  // must be the scalar's own, so a damaged file is not taken for a key.
  static Result<std::unique_ptr<SoftwareP256>> fromSec1(std::string_view der);
  ~SoftwareP256() override;
  SoftwareP256(const SoftwareP256&) = delete;
  SoftwareP256& operator=(const SoftwareP256&) = delete;

  std::string kind() const override { return "software"; }
  std::string publicKey() const override { return spki_; }
  Result<std::string> sign(std::string_view digest) override;

  // The key as a SEC 1 ECPrivateKey with the curve and the public point.
  std::string sec1() const;

 private:
  SoftwareP256() = default;
  static Result<std::unique_ptr<SoftwareP256>> fromScalar(std::string scalar);
  void* priv_ = nullptr;  // gcry_sexp_t (private-key (ecc ...))
  std::string scalar_;    // 32 bytes, big-endian
  std::string point_;     // 65 bytes, uncompressed
  std::string spki_;
};

}  // namespace orvik
