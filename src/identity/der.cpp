/*
 * Writes and reads the DER forms used for P-256 keys and ECDSA signatures: a SubjectPublicKeyInfo,
 * an (r, s) signature and a SEC1 private key. Writers build nested elements with derElement and
 * derUnsigned. Readers use DerReader, which walks the elements of one level, and open a new
 * DerReader on a body to go a level deeper. Each parser demands a single outer SEQUENCE with no
 * trailing bytes at any level it reads, and prefixed puts the kind of object in front of any
 * error.
 */
#include "identity/der.h"

#include <cstdint>

namespace orvik {
namespace {

constexpr unsigned char kSequence = 0x30, kInteger = 0x02, kBitString = 0x03, kOctetString = 0x04,
                        kContext0 = 0xA0, kContext1 = 0xA1;

// OID 1.2.840.10045.3.1.7 (prime256v1) as a whole DER element.
constexpr std::string_view kCurveOid("\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10);
// AlgorithmIdentifier { id-ecPublicKey, prime256v1 } as a whole DER element.
constexpr std::string_view kAlgorithm(
    "\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01"
    "\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07",
    21);

// A scalar is 32 bytes; an uncompressed point is the 0x04 byte plus two 32-byte coordinates.
constexpr size_t kScalarSize = 32, kPointSize = 65;

unsigned char byteAt(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

struct Tlv {
  unsigned char tag = 0;
  std::string_view body;
};

// Reads DER elements one after another; only definite, minimal lengths and
// single-byte tags are accepted.
class DerReader {
 public:
  explicit DerReader(std::string_view in) : in_(in) {}
  bool done() const { return in_.empty(); }
  bool nextIs(unsigned char tag) const { return !in_.empty() && byteAt(in_, 0) == tag; }

  // Needs at least a tag and a length byte. A length byte below 0x80 is the length itself.
  // Otherwise its low 7 bits give 1 to 4 length bytes, which must not start with 0 and must add up
  // to at least 0x80: 0x81 0x05 is refused as not minimal, while 0x81 0x80 reads 128.
  Result<Tlv> next() {
    if (in_.size() < 2) return fail("truncated");
    Tlv t;
    t.tag = byteAt(in_, 0);
    if ((t.tag & 0x1F) == 0x1F) return fail("unexpected tag");
    size_t first = byteAt(in_, 1), pos = 2, len = 0;
    if (first < 0x80) {
      len = first;
    } else {
      size_t n = first & 0x7F;
      if (n == 0) return fail("indefinite length");
      if (n > 4) return fail("length too large");
      if (in_.size() < pos + n) return fail("truncated");
      if (byteAt(in_, pos) == 0) return fail("length not minimal");
      for (size_t i = 0; i < n; ++i) len = (len << 8) | byteAt(in_, pos + i);
      if (len < 0x80) return fail("length not minimal");
      pos += n;
    }
    // in_.size() - pos cannot underflow, because the pos header bytes were already checked to be
    // present.
    if (in_.size() - pos < len) return fail("truncated");
    t.body = in_.substr(pos, len);
    in_.remove_prefix(pos + len);
    return t;
  }

  Result<std::string_view> expect(unsigned char tag, const char* what) {
    auto t = next();
    if (!t) return t.error();
    if (t->tag != tag) return fail(std::string("expected ") + what);
    return t->body;
  }

 private:
  std::string_view in_;
};

// The value of a DER INTEGER that must be a positive number of at most
// `size` bytes, left-padded to exactly `size` bytes.
Result<std::string> unsignedOf(std::string_view body, size_t size, const char* what) {
  if (body.empty()) return fail(std::string(what) + ": empty integer");
  if (byteAt(body, 0) & 0x80) return fail(std::string(what) + ": negative");
  if (body.size() > 1 && byteAt(body, 0) == 0 && !(byteAt(body, 1) & 0x80))
    return fail(std::string(what) + ": integer not minimal");
  if (byteAt(body, 0) == 0) body.remove_prefix(1);
  if (body.size() > size) return fail(std::string(what) + ": too large");
  if (body.find_first_not_of('\0') == std::string_view::npos) return fail(std::string(what) + ": zero");
  return std::string(size - body.size(), '\0') + std::string(body);
}

// The point inside a BIT STRING body: no unused bits, uncompressed, 65 bytes.
Result<std::string> pointOf(std::string_view bits) {
  // The first byte of a BIT STRING body is its unused-bit count, which must be 0.
  if (bits.empty() || bits[0] != 0) return fail("bad bit string");
  bits.remove_prefix(1);
  if (bits.size() != kPointSize || bits[0] != 0x04) return fail("not an uncompressed P-256 point");
  return std::string(bits);
}

template <class T>
Result<T> prefixed(const char* what, Result<T> r) {
  if (r) return r;
  return r.error().wrap(what);
}

}  // namespace

// Lengths from 128 up use the long form with the fewest big-endian bytes: 300 becomes 0x82 0x01
// 0x2C.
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

// Strips leading zero bytes but keeps at least one, then adds a zero byte when the top bit is set
// so the value stays positive: 00 00 80 gives 02 02 00 80, and empty input gives 02 01 00.
std::string derUnsigned(std::string_view v) {
  size_t i = 0;
  while (i + 1 < v.size() && v[i] == 0) ++i;
  std::string body(v.substr(i));
  if (body.empty()) body.assign(1, '\0');
  if (byteAt(body, 0) & 0x80) body.insert(body.begin(), '\0');
  return derElement(kInteger, body);
}

std::string p256SubjectPublicKeyInfo(std::string_view point) {
  // The point is placed after the unused-bits byte without any check of its length or form.
  std::string bits(1, '\0');  // no unused bits
  bits.append(point);
  return derElement(kSequence, std::string(kAlgorithm) + derElement(kBitString, bits));
}

Result<std::string> parseP256SubjectPublicKeyInfo(std::string_view der) {
  return prefixed("public key", [&]() -> Result<std::string> {
    DerReader outer(der);
    auto seq = outer.expect(kSequence, "a SEQUENCE");
    if (!seq) return seq.error();
    if (!outer.done()) return fail("trailing data");
    DerReader in(*seq);
    auto alg = in.next();
    if (!alg) return alg.error();
    // The algorithm identifier has one valid form for this key; compare it whole.
    if (alg->tag != kSequence || derElement(kSequence, alg->body) != kAlgorithm)
      return fail("not an EC key on P-256");
    auto bits = in.expect(kBitString, "a BIT STRING");
    if (!bits) return bits.error();
    if (!in.done()) return fail("trailing data");
    return pointOf(*bits);
  }());
}

std::string ecdsaDerSignature(std::string_view r, std::string_view s) {
  return derElement(kSequence, derUnsigned(r) + derUnsigned(s));
}

// Both integers come back as 32-byte big-endian values, so a 31-byte r gets one zero byte in
// front.
Result<EcdsaSignature> parseEcdsaDerSignature(std::string_view der) {
  return prefixed("signature", [&]() -> Result<EcdsaSignature> {
    DerReader outer(der);
    auto seq = outer.expect(kSequence, "a SEQUENCE");
    if (!seq) return seq.error();
    if (!outer.done()) return fail("trailing data");
    DerReader in(*seq);
    auto r = in.expect(kInteger, "INTEGER r");
    if (!r) return r.error();
    auto s = in.expect(kInteger, "INTEGER s");
    if (!s) return s.error();
    if (!in.done()) return fail("trailing data");
    auto rv = unsignedOf(*r, kScalarSize, "r");
    if (!rv) return rv.error();
    auto sv = unsignedOf(*s, kScalarSize, "s");
    if (!sv) return sv.error();
    return EcdsaSignature{std::move(*rv), std::move(*sv)};
  }());
}

std::string sec1PrivateKey(std::string_view scalar, std::string_view point) {
  // The version INTEGER 1, the scalar as an OCTET STRING, the curve OID in [0] and the point in
  // [1], in the order parseSec1PrivateKey reads them; the scalar is written as given, without
  // padding.
  std::string body = derElement(kInteger, std::string_view("\x01", 1));
  body += derElement(kOctetString, scalar);
  body += derElement(kContext0, kCurveOid);
  std::string bits(1, '\0');
  bits.append(point);
  body += derElement(kContext1, derElement(kBitString, bits));
  return derElement(kSequence, body);
}

Result<Sec1Key> parseSec1PrivateKey(std::string_view der) {
  return prefixed("EC private key", [&]() -> Result<Sec1Key> {
    DerReader outer(der);
    auto seq = outer.expect(kSequence, "a SEQUENCE");
    if (!seq) return seq.error();
    if (!outer.done()) return fail("trailing data");
    DerReader in(*seq);
    auto version = in.expect(kInteger, "INTEGER version");
    if (!version) return version.error();
    // The version body must be exactly the single byte 1.
    if (*version != std::string_view("\x01", 1)) return fail("unsupported version");
    auto scalar = in.expect(kOctetString, "OCTET STRING privateKey");
    if (!scalar) return scalar.error();
    // RFC 5915 asks for the full 32 bytes; some writers dropped leading zeros.
    if (scalar->empty() || scalar->size() > kScalarSize) return fail("private key is not 32 bytes");
    Sec1Key key;
    // A short scalar is left-padded with zeros to 32 bytes, so a 31-byte one gets one zero in
    // front.
    key.scalar = std::string(kScalarSize - scalar->size(), '\0') + std::string(*scalar);
    // [0] and [1] are each optional but must come in this order, since anything left over fails
    // the trailing-data check. Without [1], key.point is not set here.
    if (in.nextIs(kContext0)) {
      auto params = in.expect(kContext0, "parameters");
      if (!params) return params.error();
      if (*params != kCurveOid) return fail("the curve is not P-256");
    }
    if (in.nextIs(kContext1)) {
      auto wrapped = in.expect(kContext1, "publicKey");
      if (!wrapped) return wrapped.error();
      DerReader pk(*wrapped);
      auto bits = pk.expect(kBitString, "a BIT STRING");
      if (!bits) return bits.error();
      if (!pk.done()) return fail("trailing data");
      auto point = pointOf(*bits);
      if (!point) return point.error();
      key.point = std::move(*point);
    }
    if (!in.done()) return fail("trailing data");
    return key;
  }());
}

}  // namespace orvik
