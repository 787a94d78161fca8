// The server's side of TPM attestation: the TPM fields of `hello` checked
// (the attestation key's creation statement and its signature, the
// endorsement key and certificate agreeing), and the credential made for the
// pair by the TPM 2.0 make-credential procedure, in software on OpenSSL.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "session/msg.h"

namespace standin {

struct AttestedTpm {
  std::string akName;  // the attestation key's object name
  std::string ekSpki;  // the RSA endorsement key, DER SubjectPublicKeyInfo
};

// Why the device's TPM fields do not hold, or the keys they vouch for.
orvik::Result<AttestedTpm> checkTpmFields(const orvik::Device& device);

// make-credential for an RSA endorsement key and an object name: the
// credential blob (TPM2B_ID_OBJECT) and the encrypted seed
// (TPM2B_ENCRYPTED_SECRET), both without their size. `seed` is drawn at
// random when empty (tests give one).
orvik::Result<orvik::Credential> makeCredential(std::string_view ekSpki, std::string_view objectName,
                                                std::string_view secret, std::string_view seed = {});

// KDFa of SHA-256 (TPM 2.0 part 1, 11.4.10.2).
std::string kdfaSha256(std::string_view key, std::string_view label, std::string_view contextU,
                       std::string_view contextV, unsigned bits);

}  // namespace standin
