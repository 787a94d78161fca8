// The envelope of MRP-K/S's API service with encryption required: the XML
// compressed with zlib, encrypted with AES-256 in counter mode under a key
// made from the service key and a fresh per-message key, and authenticated
// with HMAC-SHA256. It is the service's wire format, so every byte and
// constant here is the service's, not ours to choose.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvik {

inline constexpr std::size_t kMRPKeySize = 32;

// The texts an envelope fails with, in the order opening checks them.
inline constexpr std::string_view kMRPNotEnvelope = "the API's answer is not MRP-K/S's envelope";
inline constexpr std::string_view kMRPPlainAnswer =
    "MRP-K/S's API answered without encryption and authentication: the key in orvik-mcp is not the one set in "
    "MRP-K/S (or the port is not MRP-K/S's API)";
inline constexpr std::string_view kMRPBadMAC =
    "the API's answer failed its authentication code (another key, or changed on the way)";
inline constexpr std::string_view kMRPNoParams = "the API's answer has no readable encoding parameters";
inline constexpr std::string_view kMRPNoInflate = "the API's answer does not decompress";

// The two keys made from the service key: `e` encrypts, `a` authenticates.
// They are HKDF-Expand (SHA-256, empty info) blocks T(1) and T(2) with the
// service key as the pseudorandom key.
struct MRPAPIKeys {
  std::string e, a;
  ~MRPAPIKeys();
};
MRPAPIKeys mrpAPIKeys(std::string_view serviceKey);

// HMAC-SHA256 of `data` under `key`.
std::string mrpHMAC(std::string_view key, std::string_view data);

// AES-256 in counter mode from the 16-byte block `counter`: after each block
// the last 15 bytes of the counter step as one big-endian number and the
// first byte never changes. Encrypts and decrypts alike.
std::string mrpAESCTR(std::string_view key, std::string_view counter, std::string_view data);

// A new per-message key: SHA-256 over 32 random bytes and the time in
// nanoseconds since 1970 (signed 64-bit, big-endian).
std::string mrpVarKey();

// AES-256-CTR under HMAC-SHA256(e, varKey) from the first 16 bytes of
// SHA-256(varKey); encrypts and decrypts alike.
std::string mrpCTR(std::string_view e, std::string_view varKey, std::string_view data);

// HMAC-SHA256 with `a` over the parameters' bytes, then the data's.
std::string mrpAPIMAC(std::string_view a, std::string_view params, std::string_view data);

// The encoding parameters' XML for this varKey.
std::string mrpEncodingParams(std::string_view varKey);

// The whole envelope text of a request.
std::string mrpSeal(std::string_view serviceKey, std::string_view requestXml, std::string_view varKey);

// The plain XML inside an answer's envelope. Nothing is parsed, decrypted or
// decompressed before the authentication code matched; decompression stops
// one byte past `largest`.
Result<std::string> mrpOpen(std::string_view serviceKey, std::string_view answer, std::size_t largest);

// True when `data`, read as XML tokens, holds a DOCTYPE or another "<!"
// declaration, or cannot be read to its end.
bool mrpDirective(std::string_view data);

}  // namespace orvik
