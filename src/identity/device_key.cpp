/*
 * Supplies the device's Signer: a TPM-held P-256 key opened or created through a key storage
 * provider, or else a software key whose SEC 1 form is sealed with platform::protect and kept in a
 * file. loadSigner tries the TPM path first and drops its error; softwareSigner reads and unseals
 * the file, or creates it when it does not exist. Both paths report the public key as a DER
 * SubjectPublicKeyInfo and return DER signatures, the TPM's raw r and s halves being converted by
 * rawSignatureToDer.
 */
#include "identity/device_key.h"

#include <cstdint>
#include <mutex>

#include "identity/der.h"
#include "identity/p256.h"
#include "platform/data_protection.h"
#include "platform/fs.h"

namespace orvik {
namespace {

// Clears secret bytes before the string's memory is given back.
struct Wiped {
  std::string bytes;
  ~Wiped() {
    // Writes through a volatile pointer so the zeroing is not optimised away as a store to memory
    // about to be freed.
    volatile char* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  }
};

class TpmSigner final : public Signer {
 public:
  TpmSigner(std::unique_ptr<platform::KeyStorage> storage, std::unique_ptr<platform::StoredKey> key,
            std::string pub)
      : storage_(std::move(storage)), key_(std::move(key)), pub_(std::move(pub)) {}

  std::string kind() const override { return "tpm"; }
  std::string publicKey() const override { return pub_; }

  Result<std::string> sign(std::string_view digest) override {
    std::lock_guard<std::mutex> l(mu_);
    auto raw = key_->signHash(digest);
    if (!raw) return raw.error();
    return rawSignatureToDer(*raw);
  }

 private:
  std::mutex mu_;  // one signature at a time on the key handle
  std::unique_ptr<platform::KeyStorage> storage_;
  // Declared after storage_, so the key handle is destroyed before the storage it came from.
  std::unique_ptr<platform::StoredKey> key_;
  std::string pub_;
};

std::string folderOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  // Example: "C:\data\device.key" gives "C:\data"; a bare file name gives "", and then no folder
  // is created.
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

Result<std::unique_ptr<Signer>> createSoftwareKey(const std::string& path) {
  auto key = SoftwareP256::generate();
  if (!key) return key.error();
  Wiped der{(*key)->sec1()};
  // The key is sealed before anything is written; the unsealed DER lives only in der and is wiped
  // when this function returns.
  auto sealed = platform::protect(der.bytes);
  if (!sealed) return sealed.error().wrap("device key");
  if (std::string dir = folderOf(path); !dir.empty()) {
    if (auto st = platform::createPrivateDirs(dir); !st) return st.error().wrap("device key");
  }
  // The key is returned only after the file is written, so a key that could not be saved is never
  // used.
  if (auto st = platform::writePrivateFile(path, *sealed); !st) return st.error().wrap("device key");
  return std::unique_ptr<Signer>(std::move(*key));
}

}  // namespace

Result<std::string> rawSignatureToDer(std::string_view raw) {
  // Example: a 64-byte raw signature splits into a 32-byte r and a 32-byte s; an empty or
  // odd-length input is refused.
  if (raw.empty() || raw.size() % 2 != 0) return fail("sign: the signature is not two equal halves");
  size_t half = raw.size() / 2;
  return ecdsaDerSignature(raw.substr(0, half), raw.substr(half));
}

Result<std::string> exportECC(platform::StoredKey& key) {
  auto blob = key.exportEccPublicBlob();
  if (!blob) return blob.error();
  const std::string& b = *blob;
  if (b.size() < 8) return fail("short ECC blob");
  std::uint64_t n = 0;
  // Bytes 4 to 7 are little-endian: 20 00 00 00 gives n = 32, so the blob needs at least 8 + 64 =
  // 72 bytes and yields a 65-byte point.
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(b[4 + i]);
  // 64-bit arithmetic: a size near 2^32 must not wrap around.
  if (static_cast<std::uint64_t>(b.size()) < 8 + 2 * n) return fail("short ECC blob");
  std::string point(1, '\x04');
  point.append(b, 8, static_cast<size_t>(2 * n));
  // Any n other than 32 fails here on the point's length.
  if (auto st = checkP256Point(point); !st) return st.error();
  return p256SubjectPublicKeyInfo(point);
}

Result<std::unique_ptr<Signer>> tpmKey(const platform::OpenKeyStorage& open) {
  auto storage = open();
  if (!storage) return storage.error();
  auto key = (*storage)->openKey(kDeviceKeyName);
  if (!key) {
    // Any failure to open, not only a missing key, leads to a create attempt.
    key = (*storage)->createKey(kDeviceKeyAlgorithm, kDeviceKeyName);
    if (!key) return key.error();
  }
  auto pub = exportECC(**key);
  if (!pub) return pub.error();
  return std::unique_ptr<Signer>(new TpmSigner(std::move(*storage), std::move(*key), std::move(*pub)));
}

Result<std::unique_ptr<Signer>> softwareSigner(const std::string& path) {
  auto sealed = platform::readFile(path);
  if (!sealed) {
    // Only a missing file means there is no key yet. A file that exists but
    // cannot be read now (locked, no access) still holds this device's
    // identity and must not be replaced by a new key.
    if (sealed.error().not_exist) return createSoftwareKey(path);
    return sealed.error().wrap("device key");
  }
  auto clear = platform::unprotect(*sealed);
  if (!clear) return clear.error().wrap("device key");
  // The plaintext is moved into der so it is wiped however this function returns.
  Wiped der{std::move(*clear)};
  auto key = SoftwareP256::fromSec1(der.bytes);
  if (!key) return key.error().wrap("device key");
  return std::unique_ptr<Signer>(std::move(*key));
}

Result<std::unique_ptr<Signer>> loadSigner(const std::string& dir, const platform::OpenKeyStorage& open) {
  // A TPM error is dropped here; only the software path's error reaches the caller.
  if (auto tpm = tpmKey(open)) return tpm;
  return softwareSigner(platform::joinPath(dir, kDeviceKeyFile));
}

Result<std::unique_ptr<Signer>> loadSigner(const std::string& dir) {
  return loadSigner(dir, [] { return platform::openKeyStorage(std::string(platform::kPlatformCryptoProvider)); });
}

}  // namespace orvik
