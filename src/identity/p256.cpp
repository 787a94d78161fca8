/*
 * Implements the software P-256 signer on libgcrypt, plus the SHA-256 hash and the point check
 * also used for TPM keys. Small deleter types wrap libgcrypt handles in unique_ptrs so each return
 * frees them. Keys from generate and fromSec1 both go through fromScalar, which checks the
 * scalar's range, derives the public point with publicOf and builds the private-key S-expression
 * that sign later uses. initCrypto must run before libgcrypt is used; curve, sha256 and generate
 * call it themselves.
 */
#include "identity/p256.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdio>

#include "base/log.h"

#include <mutex>

namespace orvik {
namespace {

struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
struct MpiFree {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
struct PointFree {
  void operator()(gcry_mpi_point_t p) const { gcry_mpi_point_release(p); }
};
struct CtxFree {
  void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpFree>;
using Mpi = std::unique_ptr<gcry_mpi, MpiFree>;
using Point = std::unique_ptr<gcry_mpi_point, PointFree>;
using Ctx = std::unique_ptr<gcry_context, CtxFree>;

constexpr size_t kSize = 32;

Mpi mpiOf(std::string_view bytes) {
  gcry_mpi_t m = nullptr;
  // Reads the bytes as an unsigned big-endian number; null on failure, which callers test.
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr)) return nullptr;
  return Mpi(m);
}

// The number as exactly `size` big-endian bytes; empty when it does not fit.
std::string bytesOf(gcry_mpi_t m, size_t size) {
  std::string out(size, '\0');
  size_t n = 0;
  // Zero is answered without gcry_mpi_print, as all zero bytes.
  if (gcry_mpi_cmp_ui(m, 0) == 0) return out;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, reinterpret_cast<unsigned char*>(out.data()), size, &n, m)) return {};
  out.resize(n);
  // Left-pads: a 31-byte number gets one zero byte in front; a number longer than size makes the
  // print fail and gives empty.
  return std::string(size - n, '\0') + out;
}

Result<Ctx> curve() {
  initCrypto();
  gcry_ctx_t c = nullptr;
  // Each call makes a fresh context, released by Ctx when the caller is done.
  if (gcry_mpi_ec_new(&c, nullptr, "NIST P-256")) return fail("P-256: the curve is not available");
  return Ctx(c);
}

// A scalar of a sexp element in its plain unsigned form, 32 bytes.
std::string scalarIn(gcry_sexp_t s, const char* token) {
  Sexp t(gcry_sexp_find_token(s, token, 0));
  if (!t) return {};
  // Going through an MPI restores leading zeros, so a d whose top byte is zero still comes out as
  // 32 bytes.
  Mpi m(gcry_sexp_nth_mpi(t.get(), 1, GCRYMPI_FMT_USG));
  return m ? bytesOf(m.get(), kSize) : std::string();
}

std::string bytesIn(gcry_sexp_t s, const char* token) {
  Sexp t(gcry_sexp_find_token(s, token, 0));
  if (!t) return {};
  size_t n = 0;
  const char* d = gcry_sexp_nth_data(t.get(), 1, &n);
  // Unlike scalarIn, the bytes come as the S-expression holds them, with no fixed length;
  // derUnsigned in ecdsaDerSignature deals with leading zeros.
  return d ? std::string(d, n) : std::string();
}

// Q = d·G for 0 < d < n, as an uncompressed point.
Result<std::string> publicOf(std::string_view scalar) {
  auto ctx = curve();
  if (!ctx) return ctx.error();
  Mpi d = mpiOf(scalar);
  Mpi n(gcry_mpi_ec_get_mpi("n", ctx->get(), 1));
  // Example: d = 0 and d = n are both refused; every d from 1 to n-1 is accepted.
  if (!d || !n || gcry_mpi_cmp_ui(d.get(), 0) == 0 || gcry_mpi_cmp(d.get(), n.get()) >= 0)
    return fail("P-256: the private key is out of range");
  Point g(gcry_mpi_ec_get_point("g", ctx->get(), 1));
  Point q(gcry_mpi_point_new(0));
  Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0));
  if (!g || !q || !x || !y) return fail("P-256: out of memory");
  gcry_mpi_ec_mul(q.get(), d.get(), g.get(), ctx->get());
  if (gcry_mpi_ec_get_affine(x.get(), y.get(), q.get(), ctx->get()))
    return fail("P-256: the public key is the point at infinity");
  std::string xb = bytesOf(x.get(), kSize), yb = bytesOf(y.get(), kSize);
  if (xb.empty() || yb.empty()) return fail("P-256: bad public key");
  return std::string(1, '\x04') + xb + yb;
}

}  // namespace

// libgcrypt's own notes (on Windows, a hint about disk statistics for its
// entropy gathering) would land in our log without its line form; only
// errors and worse are kept, as log lines.
static void cryptoNote(void*, int level, const char* format, va_list args) {
  // Notes below error level are dropped; longer messages are cut to 255 characters by vsnprintf.
  if (level < GCRY_LOG_ERROR) return;
  char buf[256];
  std::vsnprintf(buf, sizeof buf, format, args);
  // Trailing line breaks are stripped next so each note becomes a single log line.
  std::string text(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  log::logf("libgcrypt: %s", text);
}

void initCrypto() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The handler is installed before gcry_check_version so notes from initialisation already go
    // through it; INITIALIZATION_FINISHED comes last, after the secure-memory setting.
    gcry_set_log_handler(cryptoNote, nullptr);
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

Status checkP256Point(std::string_view point) {
  // Only the 65-byte form starting with 0x04 is accepted; compressed points are refused.
  if (point.size() != 1 + 2 * kSize || point[0] != 0x04) return fail("P-256: not an uncompressed point");
  auto ctx = curve();
  if (!ctx) return ctx.error();
  Mpi p(gcry_mpi_ec_get_mpi("p", ctx->get(), 1));
  Mpi x = mpiOf(point.substr(1, kSize)), y = mpiOf(point.substr(1 + kSize, kSize));
  Mpi one(gcry_mpi_set_ui(nullptr, 1));
  if (!p || !x || !y || !one) return fail("P-256: out of memory");
  // The curve equation is checked modulo p, so a coordinate of p or more
  // would pass it under another encoding.
  if (gcry_mpi_cmp(x.get(), p.get()) >= 0 || gcry_mpi_cmp(y.get(), p.get()) >= 0)
    return fail("P-256: coordinate out of range");
  // A Z coordinate of one makes the point affine, so X and Y are taken as given.
  Point pt(gcry_mpi_point_set(nullptr, x.get(), y.get(), one.get()));
  if (!pt || !gcry_mpi_ec_curve_point(pt.get(), ctx->get())) return fail("P-256: the point is not on the curve");
  return {};
}

Result<std::unique_ptr<SoftwareP256>> SoftwareP256::generate() {
  initCrypto();
  gcry_sexp_t params = nullptr, pair = nullptr;
  if (gcry_sexp_build(&params, nullptr, "(genkey (ecc (curve \"NIST P-256\")))"))
    return fail("device key: cannot describe the key");
  gcry_error_t err = gcry_pk_genkey(&pair, params);
  // params is released by hand here; the generated pair is owned by keys from the next lines on.
  gcry_sexp_release(params);
  if (err) return fail(std::string("device key: ") + gcry_strerror(err));
  Sexp keys(pair);
  Sexp priv(gcry_sexp_find_token(keys.get(), "private-key", 0));
  // Only d is taken; fromScalar recomputes the public point, so generated and loaded keys go
  // through the same checks.
  std::string d = priv ? scalarIn(priv.get(), "d") : std::string();
  if (d.empty()) return fail("device key: unexpected key form");
  return fromScalar(std::move(d));
}

Result<std::unique_ptr<SoftwareP256>> SoftwareP256::fromSec1(std::string_view der) {
  auto parsed = parseSec1PrivateKey(der);
  if (!parsed) return parsed.error();
  auto key = fromScalar(std::move(parsed->scalar));
  if (!key) return key.error().wrap("EC private key");
  // A file without a public point is accepted; one with a point must match the point derived from
  // the scalar.
  if (!parsed->point.empty() && parsed->point != (*key)->point_)
    return fail("EC private key: the public key does not belong to the private key");
  return key;
}

Result<std::unique_ptr<SoftwareP256>> SoftwareP256::fromScalar(std::string scalar) {
  // publicOf also checks 0 < d < n, so no out-of-range scalar reaches the S-expression.
  auto point = publicOf(scalar);
  if (!point) return point.error();
  Mpi d = mpiOf(scalar);
  gcry_sexp_t priv = nullptr;
  if (!d || gcry_sexp_build(&priv, nullptr, "(private-key (ecc (curve \"NIST P-256\") (q %b) (d %m)))",
                            static_cast<int>(point->size()), point->data(), d.get()))
    return fail("device key: cannot describe the key");
  std::unique_ptr<SoftwareP256> k(new SoftwareP256());
  k->priv_ = priv;
  k->scalar_ = std::move(scalar);
  k->point_ = std::move(*point);
  // The 91-byte SubjectPublicKeyInfo is built once here and handed out by publicKey.
  k->spki_ = p256SubjectPublicKeyInfo(k->point_);
  return k;
}

SoftwareP256::~SoftwareP256() {
  // priv_ is a void* in the header, so it is cast back to the libgcrypt type to be released.
  gcry_sexp_release(static_cast<gcry_sexp_t>(priv_));
  // The scalar is wiped before its memory goes back to the heap.
  volatile char* p = scalar_.data();
  for (size_t i = 0; i < scalar_.size(); ++i) p[i] = 0;
}

std::string SoftwareP256::sec1() const { return sec1PrivateKey(scalar_, point_); }

Result<std::string> SoftwareP256::sign(std::string_view digest) {
  // The length is that of a SHA-256 digest, the only input Signer promises to sign.
  if (digest.size() != 32) return fail("sign: the digest must be 32 bytes");
  gcry_sexp_t data = nullptr, sig = nullptr;
  if (gcry_sexp_build(&data, nullptr, "(data (flags raw) (value %b))", static_cast<int>(digest.size()), digest.data()))
    return fail("sign: cannot describe the digest");
  Sexp dataOwner(data);
  gcry_error_t err = gcry_pk_sign(&sig, data, static_cast<gcry_sexp_t>(priv_));
  if (err) return fail(std::string("sign: ") + gcry_strerror(err));
  Sexp sigOwner(sig);
  std::string r = bytesIn(sig, "r"), s = bytesIn(sig, "s");
  // r and s are taken as raw byte strings and encoded as DER INTEGERs by ecdsaDerSignature.
  if (r.empty() || s.empty()) return fail("sign: no signature");
  return ecdsaDerSignature(r, s);
}

}  // namespace orvik
