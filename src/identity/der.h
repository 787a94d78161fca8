// The DER forms of the device key: SubjectPublicKeyInfo of a P-256 point,
// the SEC 1 (RFC 5915) EC private key and the ECDSA signature. Only the
// shapes these structures take are read; anything else is refused.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvik {

// One DER element: tag, definite length, contents.
std::string derElement(unsigned char tag, std::string_view content);
// A DER INTEGER of an unsigned big-endian number: leading zero bytes dropped,
// one zero byte put back when the top bit is set.
std::string derUnsigned(std::string_view bigEndian);

// DER SubjectPublicKeyInfo (id-ecPublicKey, prime256v1) of an uncompressed
// point (0x04 || X || Y, 65 bytes): 91 bytes.
std::string p256SubjectPublicKeyInfo(std::string_view point);
// The uncompressed point of such a SubjectPublicKeyInfo. The point itself is
// not checked against the curve here.
Result<std::string> parseP256SubjectPublicKeyInfo(std::string_view der);

// ASN.1 DER ECDSA-Sig-Value from r and s as big-endian unsigned numbers.
std::string ecdsaDerSignature(std::string_view r, std::string_view s);
struct EcdsaSignature {
  std::string r, s;  // 32 bytes each, big-endian
};
// A strict DER ECDSA-Sig-Value whose r and s fit in 32 bytes.
Result<EcdsaSignature> parseEcdsaDerSignature(std::string_view der);

// SEC 1 ECPrivateKey of a P-256 key: version 1, the 32-byte scalar, the
// curve's identifier and the uncompressed public point.
std::string sec1PrivateKey(std::string_view scalar, std::string_view point);
struct Sec1Key {
  std::string scalar;  // 32 bytes, big-endian
  std::string point;   // 65-byte uncompressed point, empty when the file holds none
};
// Reads an ECPrivateKey; the curve, when named, must be prime256v1.
Result<Sec1Key> parseSec1PrivateKey(std::string_view der);

}  // namespace orvik
