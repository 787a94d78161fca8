// Persisted keys of a CNG key storage provider (NCrypt), reached through
// ncrypt.dll loaded at run time so that a system without it still starts.
// The device key uses the TPM's provider; its logic takes a provider through
// `OpenKeyStorage` so that it can be exercised with a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvik::platform {

// The provider of keys held in the TPM.
inline constexpr std::string_view kPlatformCryptoProvider = "Microsoft Platform Crypto Provider";

// One key of a provider; the key handle stays open while the object lives.
class StoredKey {
 public:
  virtual ~StoredKey() = default;
  // NCryptExportKey of the public key as an "ECCPUBLICBLOB": the size is
  // learnt first, then the bytes are read.
  virtual Result<std::string> exportEccPublicBlob() = 0;
  // NCryptSignHash of the digest with no padding information: the raw
  // signature bytes as the provider gives them.
  virtual Result<std::string> signHash(std::string_view digest) = 0;
};

class KeyStorage {
 public:
  virtual ~KeyStorage() = default;
  // NCryptOpenKey of a key of the current user.
  virtual Result<std::unique_ptr<StoredKey>> openKey(const std::string& name) = 0;
  // NCryptCreatePersistedKey (a user key) followed by NCryptFinalizeKey.
  virtual Result<std::unique_ptr<StoredKey>> createKey(const std::string& algorithm, const std::string& name) = 0;
};

// Loads ncrypt.dll ("no NCrypt" when it cannot) and opens the named
// provider. The host build has no provider and always answers "no NCrypt".
Result<std::unique_ptr<KeyStorage>> openKeyStorage(const std::string& provider);

using OpenKeyStorage = std::function<Result<std::unique_ptr<KeyStorage>>()>;

// The error of an NCrypt status: none for 0, otherwise "NCrypt 0x%08X".
Status ncryptStatus(std::uint32_t code);

}  // namespace orvik::platform
