#include "identity/p256.h"

#include <gcrypt.h>

#include <mutex>

namespace orvik {
namespace {

// One DER element: tag, length, contents.
std::string derElement(unsigned char tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string len;
    for (; n; n >>= 8) len.insert(len.begin(), static_cast<char>(n & 0xFF));
    out += static_cast<char>(0x80 | len.size());
    out += len;
  }
  out.append(content);
  return out;
}

// A DER INTEGER of an unsigned big-endian number: leading zeros dropped, one
// zero byte put back when the top bit is set.
std::string derUnsigned(std::string_view v) {
  size_t i = 0;
  while (i + 1 < v.size() && v[i] == 0) ++i;
  std::string body(v.substr(i));
  if (body.empty()) body.assign(1, '\0');
  if (static_cast<unsigned char>(body[0]) & 0x80) body.insert(body.begin(), '\0');
  return derElement(0x02, body);
}

std::string sexpBytes(gcry_sexp_t s, const char* token) {
  gcry_sexp_t t = gcry_sexp_find_token(s, token, 0);
  if (!t) return {};
  size_t n = 0;
  const char* d = gcry_sexp_nth_data(t, 1, &n);
  std::string out = d ? std::string(d, n) : std::string();
  gcry_sexp_release(t);
  return out;
}

}  // namespace

void initCrypto() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

std::string sha256(std::string_view data) {
  initCrypto();
  std::string out(32, '\0');
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.data(), data.size());
  return out;
}

std::string p256SubjectPublicKeyInfo(std::string_view point) {
  static const unsigned char kAlgorithm[] = {
      0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,  // id-ecPublicKey
      0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};       // prime256v1
  std::string bits(1, '\0');  // no unused bits
  bits.append(point);
  std::string body(reinterpret_cast<const char*>(kAlgorithm), sizeof kAlgorithm);
  body += derElement(0x03, bits);
  return derElement(0x30, body);
}

std::string ecdsaDerSignature(std::string_view r, std::string_view s) {
  return derElement(0x30, derUnsigned(r) + derUnsigned(s));
}

Result<std::unique_ptr<SoftwareP256>> SoftwareP256::generate() {
  initCrypto();
  gcry_sexp_t params = nullptr, pair = nullptr;
  if (gcry_sexp_build(&params, nullptr, "(genkey (ecc (curve \"NIST P-256\")))"))
    return fail("device key: cannot describe the key");
  gcry_error_t err = gcry_pk_genkey(&pair, params);
  gcry_sexp_release(params);
  if (err) return fail(std::string("device key: ") + gcry_strerror(err));
  std::unique_ptr<SoftwareP256> k(new SoftwareP256());
  k->key_ = pair;
  gcry_sexp_t pub = gcry_sexp_find_token(pair, "public-key", 0);
  std::string q = pub ? sexpBytes(pub, "q") : std::string();
  gcry_sexp_release(pub);
  if (q.size() != 65 || q[0] != 0x04) return fail("device key: unexpected public key form");
  k->spki_ = p256SubjectPublicKeyInfo(q);
  return k;
}

SoftwareP256::~SoftwareP256() { gcry_sexp_release(static_cast<gcry_sexp_t>(key_)); }

Result<std::string> SoftwareP256::sign(std::string_view digest) {
  if (digest.size() != 32) return fail("sign: the digest must be 32 bytes");
  gcry_sexp_t data = nullptr, sig = nullptr;
  if (gcry_sexp_build(&data, nullptr, "(data (flags raw) (value %b))", static_cast<int>(digest.size()), digest.data()))
    return fail("sign: cannot describe the digest");
  gcry_sexp_t priv = gcry_sexp_find_token(static_cast<gcry_sexp_t>(key_), "private-key", 0);
  gcry_error_t err = gcry_pk_sign(&sig, data, priv);
  gcry_sexp_release(priv);
  gcry_sexp_release(data);
  if (err) return fail(std::string("sign: ") + gcry_strerror(err));
  std::string r = sexpBytes(sig, "r"), s = sexpBytes(sig, "s");
  gcry_sexp_release(sig);
  if (r.empty() || s.empty()) return fail("sign: no signature");
  return ecdsaDerSignature(r, s);
}

}  // namespace orvik
