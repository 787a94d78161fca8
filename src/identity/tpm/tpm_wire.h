// TPM 2.0 commands as bytes and the TPM's responses read back, for the few
// commands the attestation needs. Every length the TPM gives is checked
// against what is left of the response before anything is read past it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvik::tpm {

// Command codes.
enum : std::uint32_t {
  kCcCreatePrimary = 0x131,
  kCcActivateCredential = 0x147,
  kCcCertifyCreation = 0x14A,
  kCcNvRead = 0x14E,
  kCcPolicySecret = 0x151,
  kCcCreate = 0x153,
  kCcLoad = 0x157,
  kCcFlushContext = 0x165,
  kCcNvReadPublic = 0x169,
  kCcReadPublic = 0x173,
  kCcStartAuthSession = 0x176,
  kCcVerifySignature = 0x177,
  kCcGetCapability = 0x17A,
};

// Handles and algorithm identifiers.
enum : std::uint32_t {
  kRhOwner = 0x40000001,
  kRhNull = 0x40000007,
  kRsPassword = 0x40000009,
  kRhEndorsement = 0x4000000B,
};
enum : std::uint16_t {
  kAlgRsa = 0x0001,
  kAlgSha256 = 0x000B,
  kAlgNull = 0x0010,
  kAlgRsassa = 0x0014,
  kAlgEcc = 0x0023,
};

// Object attributes.
enum : std::uint32_t {
  kAttrFixedTpm = 1u << 1,
  kAttrFixedParent = 1u << 4,
  kAttrSensitiveDataOrigin = 1u << 5,
  kAttrUserWithAuth = 1u << 6,
  kAttrAdminWithPolicy = 1u << 7,
  kAttrNoDa = 1u << 10,
  kAttrRestricted = 1u << 16,
  kAttrDecrypt = 1u << 17,
  kAttrSign = 1u << 18,
};

// Big-endian marshalling.
class Writer {
 public:
  Writer& u8(std::uint8_t v);
  Writer& u16(std::uint16_t v);
  Writer& u32(std::uint32_t v);
  Writer& raw(std::string_view b);
  // A TPM2B: 16-bit size, then the bytes.
  Writer& sized(std::string_view b);
  const std::string& bytes() const { return b_; }

 private:
  std::string b_;
};

// Bounded reading: a read past the end marks the reader bad and gives
// zeros or nothing; the caller checks `ok()` once at the end.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::uint64_t u64();
  std::string_view take(std::size_t n);
  // A TPM2B whose size must not exceed `max`.
  std::string_view sized(std::size_t max);
  bool ok() const { return ok_; }
  bool done() const { return ok_ && pos_ == b_.size(); }
  std::size_t left() const { return ok_ ? b_.size() - pos_ : 0; }

 private:
  std::string_view b_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// A command: tag, size, code, handles, the authorization area (one entry
// per session handle given; the password session's entries carry an empty
// password, the others empty nonces and HMACs) and the parameters.
std::string command(std::uint32_t code, const std::vector<std::uint32_t>& handles,
                    const std::vector<std::uint32_t>& sessions, std::string_view params);

// A response split into its handles and parameter bytes. A response code
// other than success is an error "TPM 0x%03X" (with the command's name
// when given); sizes are checked against the bytes received.
struct Response {
  std::vector<std::uint32_t> handles;
  std::string_view params;
};
Result<Response> splitResponse(std::string_view resp, std::size_t handleCount);

// The parts of a TPMT_PUBLIC the attestation looks at. Only RSA and ECC
// keys are read; the whole area must be consumed.
struct PublicArea {
  std::uint16_t type = 0, nameAlg = 0;
  std::uint32_t attributes = 0;
  std::uint16_t keyBits = 0, curve = 0;
  std::uint32_t exponent = 0;  // 0 stands for 65537
  std::string unique;          // RSA modulus, or ECC X followed by Y
};
Result<PublicArea> parsePublicArea(std::string_view tpmtPublic);

// The object name of a public area of name algorithm SHA-256.
std::string objectName(std::string_view tpmtPublic);

// The responses, each from its parameter bytes.
// GetCapability(TPM_CAP_HANDLES): the handles listed.
Result<std::vector<std::uint32_t>> parseHandleList(std::string_view params);
// ReadPublic: the TPMT_PUBLIC.
Result<std::string> parseReadPublic(std::string_view params);
// NV_ReadPublic: the data size of the index.
Result<std::uint16_t> parseNvReadPublic(std::string_view params);
// NV_Read: the bytes read.
Result<std::string> parseNvRead(std::string_view params);
// CreatePrimary and Create share their first parts.
struct Created {
  std::string privateArea;  // TPM2B_PRIVATE contents (Create only)
  std::string publicArea;   // TPMT_PUBLIC
  std::string creationData; // TPMS_CREATION_DATA
  std::string creationHash;
  std::string ticket;       // TPMT_TK_CREATION as marshalled
};
Result<Created> parseCreate(std::string_view params, bool primary);
// CertifyCreation: the TPMS_ATTEST and the TPMT_SIGNATURE.
struct Certified {
  std::string attest, signature;
};
Result<Certified> parseCertifyCreation(std::string_view params);
// StartAuthSession has only the handle (in the response's handles).
// ActivateCredential: the released secret.
Result<std::string> parseActivateCredential(std::string_view params);

// A creation attestation (TPMS_ATTEST of TPM_ST_ATTEST_CREATION): the
// object's name and the creation hash it vouches for.
struct CreationInfo {
  std::string objectName, creationHash;
};
Result<CreationInfo> parseCreationAttest(std::string_view attest);

}  // namespace orvik::tpm
