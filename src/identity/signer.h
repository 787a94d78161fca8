// The device key as the session sees it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvik {

class Signer {
 public:
  virtual ~Signer() = default;
  // "tpm" or "software".
  virtual std::string kind() const = 0;
  // DER SubjectPublicKeyInfo of the P-256 public key (91 bytes).
  virtual std::string publicKey() const = 0;
  // ECDSA over a 32-byte SHA-256 digest; the signature in ASN.1 DER.
  virtual Result<std::string> sign(std::string_view digest) = 0;
};

}  // namespace orvik
