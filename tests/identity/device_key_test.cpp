/*
 * Checks how the device signing key is chosen and kept. loadSigner first tries a TPM key through
 * an injected key-storage opener. When any step of that fails, it falls back to a software P-256
 * key kept, protected, in device.key inside the given folder. A key file that exists but cannot be
 * used ends in an error and is left as it was. FakeTpm plays the storage with fixed answers and
 * logs each open, create and sign, so the order of calls can be checked.
 */
#include "identity/device_key.h"

#include <gtest/gtest.h>

#include <map>

#include "identity/der.h"
#include "identity/p256.h"
#include "identity/temp_dir.h"
#include "platform/data_protection.h"
#include "platform/fs.h"

namespace orvik {
namespace {

using platform::KeyStorage;
using platform::StoredKey;

std::string readAll(const std::string& path) {
  auto r = platform::readFile(path);
  // "<missing>" lets a check tell an absent file from an empty one.
  return r ? *r : std::string("<missing>");
}

// A provider that plays back fixed answers and records what it was asked.
struct FakeTpm {
  bool keyExists = true;
  // A Status that tests false makes createKey fail with its error; the default-constructed one
  // lets creation succeed.
  Status createFails;  // error when creation is refused
  Result<std::string> blob = std::string();
  Result<std::string> signature = std::string();
  std::vector<std::string> calls;

  platform::OpenKeyStorage opener() {
    // The storage holds a raw pointer to this FakeTpm, so the fake must outlive every storage and
    // key it hands out.
    return [this]() -> Result<std::unique_ptr<KeyStorage>> { return std::unique_ptr<KeyStorage>(new Storage(this)); };
  }

  struct Key : StoredKey {
    FakeTpm* t;
    explicit Key(FakeTpm* tpm) : t(tpm) {}
    Result<std::string> exportEccPublicBlob() override { return t->blob; }
    Result<std::string> signHash(std::string_view digest) override {
      t->calls.push_back("sign " + std::to_string(digest.size()));
      return t->signature;
    }
  };
  struct Storage : KeyStorage {
    FakeTpm* t;
    explicit Storage(FakeTpm* tpm) : t(tpm) {}
    Result<std::unique_ptr<StoredKey>> openKey(const std::string& name) override {
      t->calls.push_back("open " + name);
      // With keyExists false, opening fails, so the caller has to try creation next.
      if (!t->keyExists) return fail("NCrypt 0x80090016");
      return std::unique_ptr<StoredKey>(new Key(t));
    }
    Result<std::unique_ptr<StoredKey>> createKey(const std::string& alg, const std::string& name) override {
      t->calls.push_back("create " + alg + " " + name);
      if (!t->createFails) return t->createFails.error();
      return std::unique_ptr<StoredKey>(new Key(t));
    }
  };
};

// An "ECCPUBLICBLOB" of a real P-256 point: magic, size 32, X, Y.
std::string eccBlob(const std::string& point) {
  // Worked size: 4 magic bytes and a 4-byte little-endian length of 32, then X and Y without the
  // point's first (prefix) byte. That gives 8 + 64 = 72 bytes.
  std::string b = "ECS1";
  b += std::string("\x20\x00\x00\x00", 4);
  b += point.substr(1);
  return b;
}

std::string somePoint() {
  auto k = SoftwareP256::generate();
  return *parseP256SubjectPublicKeyInfo((*k)->publicKey());
}

TEST(DeviceKey, SoftwareKeyIsCreatedOnceAndKept) {
  testing::TempDir dir;
  std::string path = dir.file("device.key");
  auto first = softwareSigner(path);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)->kind(), "software");
  EXPECT_EQ((*first)->publicKey().size(), 91u);
  std::string kept = readAll(path);
  ASSERT_NE(kept, "<missing>");

  // The file is the protected SEC 1 form of the key.
  auto clear = platform::unprotect(kept);
  ASSERT_TRUE(clear);
#ifdef _WIN32
  // Only on Windows is the stored form required to hide the clear key bytes.
  EXPECT_EQ(kept.find(*clear), std::string::npos);
#endif
  auto parsed = SoftwareP256::fromSec1(*clear);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)->publicKey(), (*first)->publicKey());

  auto second = softwareSigner(path);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ((*second)->publicKey(), (*first)->publicKey());
  // The second call reads the same key and leaves the file byte for byte as written.
  EXPECT_EQ(readAll(path), kept);
}

TEST(DeviceKey, MissingFolderIsCreated) {
  testing::TempDir dir;
  std::string sub = platform::joinPath(dir.str(), "a");
  FakeTpm refusing;
  // Both open and create fail, forcing the software key. That key must then be written into a
  // folder two levels deep that did not exist.
  refusing.keyExists = false;
  refusing.createFails = fail("NCrypt 0x80090029");
  auto key = loadSigner(platform::joinPath(sub, "b"), refusing.opener());
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_NE(readAll(platform::joinPath(platform::joinPath(sub, "b"), "device.key")), "<missing>");
}

// A key file that cannot be used is never replaced by a new identity.
TEST(DeviceKey, BadKeyFileStopsAndStays) {
  auto other = SoftwareP256::generate();
  ASSERT_TRUE(other);
  std::string sealedGarbage = *platform::protect("not a key");
  std::string sealedKey = *platform::protect((*other)->sec1());
  std::string damaged = sealedKey;
  // Flipping one bit in the middle makes the sealed data fail to open.
  damaged[damaged.size() / 2] ^= 0x40;
  const std::pair<const char*, std::string> cases[] = {
      {"zero length", ""},
      {"not protected", "hello"},
      {"damaged", damaged},
      {"protected but not a key", sealedGarbage},
  };
  for (const auto& [name, content] : cases) {
    testing::TempDir dir;
    std::string path = dir.file("device.key");
    ASSERT_TRUE(platform::writePrivateFile(path, content));
    auto key = loadSigner(dir.str(), [] { return platform::openKeyStorage("none"); });
    ASSERT_FALSE(key) << name;
    // rfind with start 0 is a starts-with test, so every failure must carry the "device key: "
    // prefix.
    EXPECT_EQ(key.error().message.rfind("device key: ", 0), 0u) << name << ": " << key.error().message;
    // The bad file is never overwritten.
    EXPECT_EQ(readAll(path), content) << name;
  }
}

TEST(DeviceKey, TpmKeyIsOpenedAndSigns) {
  FakeTpm tpm;
  std::string point = somePoint();
  tpm.blob = eccBlob(point);
  std::string r(32, '\x80'), s(32, '\x00');
  s[1] = 0x7f;
  // Raw r||s as the TPM gives it. r of 0x80 bytes needs a zero in front (35 bytes with header),
  // and s loses its leading zero and starts 0x7f (33 bytes). So the SEQUENCE holds 68 = 0x44
  // bytes, and s's header sits at offset 2 + 35 = 37.
  tpm.signature = r + s;
  testing::TempDir dir;
  auto key = loadSigner(dir.str(), tpm.opener());
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ((*key)->kind(), "tpm");
  EXPECT_EQ((*key)->publicKey(), p256SubjectPublicKeyInfo(point));
  EXPECT_EQ((*key)->publicKey().size(), 91u);
  auto sig = (*key)->sign(std::string(32, 'd'));
  ASSERT_TRUE(sig) << sig.error().message;
  EXPECT_EQ(*sig, ecdsaDerSignature(r, s));
  EXPECT_EQ(sig->substr(0, 5), std::string("\x30\x44\x02\x21\x00", 5));
  EXPECT_EQ(sig->substr(5 + 32, 3), std::string("\x02\x1f\x7f", 3));
  // An existing TPM key is only opened, never created, and sign is passed the full 32-byte digest.
  EXPECT_EQ(tpm.calls, (std::vector<std::string>{"open PalvendoDevice", "sign 32"}));
  // No software key was made beside the TPM key.
  EXPECT_EQ(readAll(dir.file("device.key")), "<missing>");

  // A failing TPM signature is passed up with its message unchanged.
  tpm.signature = fail("NCrypt 0x80280000");
  auto failed = (*key)->sign(std::string(32, 'd'));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "NCrypt 0x80280000");
}

TEST(DeviceKey, MissingTpmKeyIsCreated) {
  FakeTpm tpm;
  tpm.keyExists = false;
  tpm.blob = eccBlob(somePoint());
  auto key = tpmKey(tpm.opener());
  ASSERT_TRUE(key) << key.error().message;
  // A failed open leads to exactly one create, for ECDSA_P256 under the same name.
  EXPECT_EQ(tpm.calls, (std::vector<std::string>{"open PalvendoDevice", "create ECDSA_P256 PalvendoDevice"}));
}

// Every TPM failure ends in the software key, silently; the open of the
// provider alone (which Wine grants for any name) decides nothing.
TEST(DeviceKey, TpmFailuresFallBackToSoftware) {
  std::string point = somePoint();
  std::string offCurve = point;
  offCurve[64] ^= 1;
  std::string hugeSize = eccBlob(point);
  hugeSize.replace(4, 4, std::string("\xff\xff\xff\xff", 4));
  struct Case {
    const char* name;
    platform::OpenKeyStorage open;
  };
  auto fake = [](bool exists, Status create, Result<std::string> blob) {
    // The shared_ptr captured by the returned opener keeps each FakeTpm alive after this lambda
    // returns.
    auto t = std::make_shared<FakeTpm>();
    t->keyExists = exists;
    t->createFails = create;
    t->blob = std::move(blob);
    return platform::OpenKeyStorage([t] { return t->opener()(); });
  };
  // Each case breaks a different step: storage, open, create, export, blob header, blob length, a
  // size of 0xffffffff, the point, or a blob sized for another curve. Every one must still end in
  // a software key on disk.
  const Case cases[] = {
      {"no NCrypt", [] { return platform::openKeyStorage("Microsoft Platform Crypto Provider"); }},
      {"no provider", []() -> Result<std::unique_ptr<KeyStorage>> { return fail("NCrypt 0x80090030"); }},
      {"creation refused", fake(false, fail("NCrypt 0x80090029"), eccBlob(point))},
      {"export fails", fake(true, {}, fail("NCrypt 0x80090009"))},
      {"blob shorter than its header", fake(true, {}, std::string("ECS1\x20", 5))},
      {"blob shorter than its size", fake(true, {}, eccBlob(point).substr(0, 71))},
      {"size that would wrap", fake(true, {}, hugeSize)},
      {"point off the curve", fake(true, {}, eccBlob(offCurve))},
      {"P-384 sized key", fake(true, {}, std::string("ECS3\x30\x00\x00\x00", 8) + std::string(96, '\x01'))},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto key = loadSigner(dir.str(), c.open);
    ASSERT_TRUE(key) << c.name << ": " << key.error().message;
    EXPECT_EQ((*key)->kind(), "software") << c.name;
    EXPECT_NE(readAll(dir.file("device.key")), "<missing>") << c.name;
  }
}

TEST(DeviceKey, ExportErrors) {
  FakeTpm tpm;
  // An 8-byte header claiming 32-byte coordinates, but only 63 bytes follow, one short of 64.
  tpm.blob = std::string("ECS1\x20\x00\x00\x00", 8) + std::string(63, '\x01');
  FakeTpm::Key k(&tpm);
  auto r = exportECC(k);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "short ECC blob");
  // 63 bytes and an empty string are refused, while the 64-byte r||s used earlier converts.
  EXPECT_FALSE(rawSignatureToDer(std::string(63, '\x01')));
  EXPECT_FALSE(rawSignatureToDer(""));
}

TEST(DeviceKey, NCryptStatusText) {
  EXPECT_TRUE(platform::ncryptStatus(0));
  auto st = platform::ncryptStatus(0x80090029u);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "NCrypt 0x80090029");
  // Non-zero codes print as 0x and eight uppercase hex digits, zero-padded.
  EXPECT_EQ(platform::ncryptStatus(0x1Fu).error().message, "NCrypt 0x0000001F");
}

TEST(DeviceKey, SoftwareSignatureIsDer) {
  testing::TempDir dir;
  auto key = softwareSigner(dir.file("device.key"));
  ASSERT_TRUE(key);
  auto sig = (*key)->sign(sha256("x"));
  ASSERT_TRUE(sig) << sig.error().message;
  EXPECT_TRUE(parseEcdsaDerSignature(*sig));
  // A 5-byte input is refused, unlike the 32-byte SHA-256 digest above.
  EXPECT_FALSE((*key)->sign("short"));
}

}  // namespace
}  // namespace orvik
