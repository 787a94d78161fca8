// The TPM's proof that the device runs on a genuine TPM: the endorsement
// key (with its manufacturer certificate) and an attestation key with the
// TPM's statement of its creation go to the server in `hello`; the server's
// credential for that pair comes back in `challenge`, and the secret the TPM
// releases for it goes out in `proof`.
//
// On the wire (all bytes): the endorsement key as a DER SubjectPublicKeyInfo
// and its certificate as DER; the attestation key's TPMT_PUBLIC, its
// TPMS_CREATION_DATA, the TPMS_ATTEST of its creation and the TPMT_SIGNATURE
// over that attestation; the server's credential as the TPM2B_ID_OBJECT and
// TPM2B_ENCRYPTED_SECRET of make-credential. The TPM2B structures travel
// without their two-byte size.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "platform/tpm_transport.h"
#include "session/msg.h"

namespace orvik::tpm {

inline constexpr char kAttestationKeyFile[] = "ak.blob";

// The endorsement key used: its handle (0 when the TPM holds it in no
// persistent slot and it is made again from the standard template at each
// use), its public area, and its certificate when the TPM has one.
struct EndorsementKey {
  std::uint32_t handle = 0;
  std::string publicArea;
  std::string certificate;
};

// The attestation key as "ak.blob" keeps it.
struct AttestationKey {
  std::string privateArea, publicArea, creationData, creationAttestation, creationSignature;
};
std::string encodeAttestationKey(const AttestationKey& key);
Result<AttestationKey> decodeAttestationKey(std::string_view blob);

// The DER SubjectPublicKeyInfo of an RSA public area.
Result<std::string> rsaSubjectPublicKeyInfo(std::string_view tpmtPublic);

class Attestation {
 public:
  Attestation(std::unique_ptr<platform::TpmTransport> tpm, EndorsementKey ek, AttestationKey ak);
  // Sets the endorsement key, its certificate and the attestation key;
  // leaves the device as it was when the endorsement key cannot be encoded.
  void fill(Device& device) const;
  // Activates the credential with the attestation key and answers the
  // secret the TPM releases. One activation at a time uses the TPM.
  Result<std::string> open(const Credential& credential);

  const EndorsementKey& endorsementKey() const { return ek_; }
  const AttestationKey& attestationKey() const { return ak_; }

 private:
  std::mutex mu_;
  std::unique_ptr<platform::TpmTransport> tpm_;
  EndorsementKey ek_;
  AttestationKey ak_;
};

// Opens the TPM, takes its first RSA endorsement key, and loads the
// attestation key of "ak.blob" in `folder`, or creates one and writes it
// there (owner-only; a failure to write is ignored).
Result<std::unique_ptr<Attestation>> loadAttestation(const std::string& folder, const platform::OpenTpm& open);
Result<std::unique_ptr<Attestation>> loadAttestation(const std::string& folder);

}  // namespace orvik::tpm
