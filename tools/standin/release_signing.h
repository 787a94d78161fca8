// Signing release manifests the way the makers do, for the tests and the
// stand-in release server only: an Ed25519 signature over the program's
// name, a line feed and the manifest's bytes. Header-only (libgcrypt), so
// the Windows tests use it too.
#pragma once

#include <gcrypt.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/result.h"
#include "identity/p256.h"

namespace releasesigning {

struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpFree>;

// A new private key: 32 random bytes (the Ed25519 seed).
inline std::string newSeed() {
  orvik::initCrypto();
  std::string seed(32, '\0');
  gcry_randomize(seed.data(), seed.size(), GCRY_STRONG_RANDOM);
  return seed;
}

inline Sexp privateKey(std::string_view seed) {
  orvik::initCrypto();
  gcry_sexp_t key = nullptr;
  if (gcry_sexp_build(&key, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))",
                      static_cast<int>(seed.size()), seed.data()))
    return nullptr;
  return Sexp(key);
}

// The public half, 32 bytes.
inline std::string publicKey(std::string_view seed) {
  Sexp key = privateKey(seed);
  if (!key) return {};
  gcry_ctx_t ctx = nullptr;
  if (gcry_mpi_ec_new(&ctx, key.get(), nullptr)) return {};
  std::string out;
  if (gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", ctx, 1)) {
    unsigned int bits = 0;
    if (auto* p = static_cast<const char*>(gcry_mpi_get_opaque(q, &bits))) out.assign(p, (bits + 7) / 8);
    gcry_mpi_release(q);
  }
  gcry_ctx_release(ctx);
  return out;
}

inline std::string publicKeyText(std::string_view seed) { return orvik::base64Encode(publicKey(seed)); }

// The 64-byte signature over `exeName` + "\n" + `manifest`.
inline std::string signature(std::string_view seed, std::string_view exeName, std::string_view manifest) {
  Sexp key = privateKey(seed);
  if (!key) return {};
  std::string message;
  message.append(exeName).append("\n").append(manifest);
  // libgcrypt's S-expressions hold less than 64 KiB in one atom (and break
  // on more): the agent refuses a message over 60000 bytes, so none is signed.
  if (message.size() > 60000) return {};
  gcry_sexp_t data = nullptr, sig = nullptr;
  if (gcry_sexp_build(&data, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()), message.data()))
    return {};
  Sexp dataOwner(data);
  if (gcry_pk_sign(&sig, data, key.get())) return {};
  Sexp sigOwner(sig);
  auto part = [&](const char* name) {
    std::string out;
    Sexp t(gcry_sexp_find_token(sig, name, 0));
    size_t n = 0;
    if (const char* d = t ? gcry_sexp_nth_data(t.get(), 1, &n) : nullptr) out.assign(d, n);
    return out;
  };
  std::string r = part("r"), s = part("s");
  if (r.size() != 32 || s.size() != 32) return {};
  return r + s;
}

// The signature file's text: standard base64 and a line feed.
inline std::string signatureText(std::string_view seed, std::string_view exeName, std::string_view manifest) {
  return orvik::base64Encode(signature(seed, exeName, manifest)) + "\n";
}

// The seed kept in a key file: its one line that is not a "#" comment.
inline orvik::Result<std::string> readSeed(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return orvik::fail("cannot read " + path);
  std::string line;
  while (std::getline(in, line)) {
    std::string t = orvik::trimAsciiSpace(line);
    if (t.empty() || t[0] == '#') continue;
    auto seed = orvik::base64Decode(t);
    if (!seed || seed->size() != 32) return orvik::fail(path + " holds no 32-byte key");
    return *seed;
  }
  return orvik::fail(path + " holds no key");
}

}  // namespace releasesigning
