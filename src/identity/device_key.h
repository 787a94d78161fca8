// The device key: created inside the TPM where Windows offers one through
// its platform crypto provider, otherwise a software key generated once and
// kept in "device.key", encrypted for the Windows user.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "identity/signer.h"
#include "platform/tpm_key.h"

namespace orvik {

inline constexpr char kDeviceKeyName[] = "PalvendoDevice";
inline constexpr char kDeviceKeyAlgorithm[] = "ECDSA_P256";
inline constexpr char kDeviceKeyFile[] = "device.key";

// The TPM key when it can be opened or created and its public key read;
// otherwise the software key of `dir`. A TPM failure is not reported; a
// software key file that cannot be read, decrypted or parsed is an error
// and the file is left as it is.
Result<std::unique_ptr<Signer>> loadSigner(const std::string& dir);
Result<std::unique_ptr<Signer>> loadSigner(const std::string& dir, const platform::OpenKeyStorage& open);

// Opens the key "PalvendoDevice" of the provider, creating it as an
// ECDSA P-256 key when it cannot be opened.
Result<std::unique_ptr<Signer>> tpmKey(const platform::OpenKeyStorage& open);

// Reads the key file, or creates the key and the file when there is none.
Result<std::unique_ptr<Signer>> softwareSigner(const std::string& path);

// The DER SubjectPublicKeyInfo of a key's "ECCPUBLICBLOB": magic (4 bytes),
// key size n (4 bytes, little-endian), X and Y (n bytes each).
Result<std::string> exportECC(platform::StoredKey& key);

// The DER form of a raw signature: r is the first half, s the second.
Result<std::string> rawSignatureToDer(std::string_view raw);

}  // namespace orvik
