/*
 * Marshals TPM 2.0 commands into big-endian bytes and reads back the responses of the commands the
 * attestation uses. Writer appends fields, and Reader walks bytes with a sticky failure flag, so
 * parsers read every field in order and test ok() or done() once. command builds a whole command,
 * and splitResponse checks the response header and separates handles from parameter bytes, which
 * the parse functions then read. A parser fails with "TPM: malformed ..." when a length exceeds
 * its limit, bytes run out or bytes are left over.
 */
#include "identity/tpm/tpm_wire.h"

#include "base/format.h"
#include "identity/p256.h"

namespace orvik::tpm {
namespace {

constexpr std::uint16_t kStNoSessions = 0x8001;
constexpr std::uint16_t kStSessions = 0x8002;
constexpr std::uint16_t kStAttestCreation = 0x801A;
constexpr std::uint32_t kGenerated = 0xFF544347;  // "\xFFTCG"

// Largest sizes of the TPM2B structures read here: beyond the TPM's own
// limits, small enough that a hostile length stays harmless.
constexpr std::size_t kMaxName = 2 + 64;
constexpr std::size_t kMaxDigest = 64;
constexpr std::size_t kMaxKey = 512;
constexpr std::size_t kMaxBlob = 4096;

Error broken(std::string_view what) { return Error(fmt("TPM: malformed %s", what)); }

}  // namespace

Writer& Writer::u8(std::uint8_t v) {
  b_.push_back(static_cast<char>(v));
  return *this;
}
// The high byte goes first, so u32(0x00010203) appends the bytes 00 01 02 03.
Writer& Writer::u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }
Writer& Writer::u32(std::uint32_t v) {
  return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v));
}
Writer& Writer::raw(std::string_view b) {
  b_.append(b);
  return *this;
}
// The size is cast to 16 bits, so b must stay under 65536 bytes or the prefix will not match the
// bytes that follow.
Writer& Writer::sized(std::string_view b) { return u16(static_cast<std::uint16_t>(b.size())).raw(b); }

std::string_view Reader::take(std::size_t n) {
  // Comparing n with the bytes left, rather than pos_ + n with the size, cannot overflow for a
  // huge n; after one failure every later take returns empty and pos_ stops moving.
  if (!ok_ || n > b_.size() - pos_) {
    ok_ = false;
    return {};
  }
  std::string_view r = b_.substr(pos_, n);
  pos_ += n;
  return r;
}

std::uint8_t Reader::u8() {
  auto b = take(1);
  return b.empty() ? 0 : static_cast<std::uint8_t>(b[0]);
}
std::uint16_t Reader::u16() {
  // The high part is read in its own statement so that the two reads happen in order.
  std::uint16_t hi = u8();
  return static_cast<std::uint16_t>((hi << 8) | u8());
}
std::uint32_t Reader::u32() {
  std::uint32_t hi = u16();
  return (hi << 16) | u16();
}
std::uint64_t Reader::u64() {
  std::uint64_t hi = u32();
  return (hi << 32) | u32();
}
std::string_view Reader::sized(std::size_t max) {
  // The size is compared with max before take, so an oversize length fails even when enough bytes
  // follow.
  std::uint16_t n = u16();
  if (n > max) {
    ok_ = false;
    return {};
  }
  return take(n);
}

std::string command(std::uint32_t code, const std::vector<std::uint32_t>& handles,
                    const std::vector<std::uint32_t>& sessions, std::string_view params) {
  Writer body;
  for (auto h : handles) body.u32(h);
  if (!sessions.empty()) {
    Writer auth;
    for (auto s : sessions) {
      // The password session keeps nothing between commands; a policy
      // session is given up by the command that uses it. A policy session's
      // nonce must be at least 16 bytes; with no HMAC to key, any will do.
      if (s == kRsPassword) {
        // Handle, empty nonce, attribute byte 1 and empty password: 9 bytes per entry.
        auth.u32(s).u16(0).u8(1).u16(0);
      } else {
        // Handle, a sized 16-byte zero nonce, attribute byte 0 and empty HMAC: 25 bytes per entry.
        auth.u32(s).sized(std::string(16, '\0')).u8(0).u16(0);
      }
    }
    body.u32(static_cast<std::uint32_t>(auth.bytes().size())).raw(auth.bytes());
  }
  body.raw(params);
  Writer all;
  // The size counts the whole command, including the 10 header bytes; one handle, one password
  // session and no parameters give 10 + 4 + 4 + 9 = 27.
  all.u16(sessions.empty() ? kStNoSessions : kStSessions)
      .u32(static_cast<std::uint32_t>(10 + body.bytes().size()))
      .u32(code)
      .raw(body.bytes());
  return all.bytes();
}

Result<Response> splitResponse(std::string_view resp, std::size_t handleCount) {
  Reader r(resp);
  std::uint16_t tag = r.u16();
  std::uint32_t size = r.u32();
  std::uint32_t rc = r.u32();
  if (!r.ok() || size != resp.size()) return broken("response header");
  // The code is tested before the tag, so a failing response, which may be only the header,
  // reports its code rather than a tag error.
  if (rc != 0) return fail(fmt("TPM 0x%03X", rc));
  if (tag != kStNoSessions && tag != kStSessions) return broken("response tag");
  Response out;
  for (std::size_t i = 0; i < handleCount; ++i) out.handles.push_back(r.u32());
  if (tag == kStSessions) {
    // With sessions the parameters carry their own size, and the session area after them is not
    // read.
    std::uint32_t paramSize = r.u32();
    if (!r.ok() || paramSize > r.left()) return broken("response parameters");
    out.params = r.take(paramSize);
  } else {
    out.params = r.take(r.left());
  }
  if (!r.ok()) return broken("response handles");
  return out;
}

Result<PublicArea> parsePublicArea(std::string_view tpmtPublic) {
  Reader r(tpmtPublic);
  PublicArea p;
  p.type = r.u16();
  p.nameAlg = r.u16();
  p.attributes = r.u32();
  r.sized(kMaxDigest);  // authPolicy
  if (!r.ok()) return broken("public area");
  std::uint16_t sym = r.u16();
  // A symmetric definition other than null adds two 16-bit fields.
  if (sym != kAlgNull) r.take(4);  // key bits and mode
  std::uint16_t scheme = r.u16();
  if (p.type == kAlgRsa) {
    // RSAES has no details; the other RSA schemes name a hash.
    if (scheme != kAlgNull && scheme != 0x0015) r.u16();
    p.keyBits = r.u16();
    p.exponent = r.u32();
    p.unique = std::string(r.sized(kMaxKey));
    if (!r.done()) return broken("RSA public area");
    // The modulus must match the key size: a 2048-bit key needs 256 bytes.
    if (p.unique.size() * 8 != p.keyBits || p.unique.empty()) return broken("RSA public key");
    return p;
  }
  if (p.type == kAlgEcc) {
    if (scheme != kAlgNull) {
      r.u16();
      if (scheme == 0x001A) r.u16();  // ECDAA's count
    }
    p.curve = r.u16();
    if (r.u16() != kAlgNull) r.u16();  // KDF and its hash
    std::string_view x = r.sized(kMaxKey / 4);
    std::string_view y = r.sized(kMaxKey / 4);
    if (!r.done()) return broken("ECC public area");
    // X and Y are joined without their sizes, so two 32-byte coordinates give 64 bytes.
    p.unique = std::string(x) + std::string(y);
    return p;
  }
  return fail(fmt("TPM: key type 0x%04X is not read", p.type));
}

std::string objectName(std::string_view tpmtPublic) {
  Writer w;
  // The 2-byte algorithm and the 32-byte digest make 34 bytes; the area's own nameAlg is not read,
  // so callers pass only SHA-256 areas.
  w.u16(kAlgSha256).raw(sha256(tpmtPublic));
  return w.bytes();
}

Result<std::vector<std::uint32_t>> parseHandleList(std::string_view params) {
  Reader r(params);
  r.u8();  // more data: the caller asks for far more than a TPM holds
  std::uint32_t capability = r.u32();
  std::uint32_t count = r.u32();
  // Capping count at the bytes left divided by four stops a hostile count from driving a long loop
  // of failed reads.
  if (!r.ok() || capability != 1 || count > r.left() / 4) return broken("handle list");
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(r.u32());
  if (!r.done()) return broken("handle list");
  return out;
}

Result<std::string> parseReadPublic(std::string_view params) {
  Reader r(params);
  std::string_view pub = r.sized(kMaxBlob);
  r.sized(kMaxName);  // name
  r.sized(kMaxName);  // qualified name
  if (!r.done() || pub.empty()) return broken("ReadPublic response");
  return std::string(pub);
}

Result<std::uint16_t> parseNvReadPublic(std::string_view params) {
  Reader r(params);
  std::string_view nv = r.sized(kMaxBlob);
  r.sized(kMaxName);
  if (!r.done()) return broken("NV_ReadPublic response");
  // The inner NV public area is read in turn, must be consumed exactly, and gives its trailing
  // data size.
  Reader p(nv);
  p.u32();  // index
  p.u16();  // name algorithm
  p.u32();  // attributes
  p.sized(kMaxDigest);
  std::uint16_t size = p.u16();
  if (!p.done()) return broken("NV public area");
  return size;
}

Result<std::string> parseNvRead(std::string_view params) {
  Reader r(params);
  std::string_view data = r.sized(kMaxBlob);
  if (!r.done()) return broken("NV_Read response");
  return std::string(data);
}

Result<Created> parseCreate(std::string_view params, bool primary) {
  Reader r(params);
  Created c;
  // Only Create's response starts with the private area.
  if (!primary) c.privateArea = std::string(r.sized(kMaxBlob));
  c.publicArea = std::string(r.sized(kMaxBlob));
  c.creationData = std::string(r.sized(kMaxBlob));
  c.creationHash = std::string(r.sized(kMaxDigest));
  // The offset is taken before the ticket is read, so its bytes can be kept as marshalled.
  std::size_t ticketAt = params.size() - r.left();
  r.u16();              // tag
  r.u32();              // hierarchy
  r.sized(kMaxDigest);  // digest
  // ok is checked before the substr because left() reports 0 on a failed reader, which would give
  // a wrong length; a 32-byte digest makes the ticket 2 + 4 + 2 + 32 = 40 bytes.
  if (!r.ok()) return broken(primary ? "CreatePrimary response" : "Create response");
  c.ticket = std::string(params.substr(ticketAt, params.size() - ticketAt - r.left()));
  // Only CreatePrimary's response ends with the new object's name.
  if (primary) r.sized(kMaxName);  // the primary's name
  if (!r.done() || c.publicArea.empty() || (!primary && c.privateArea.empty()))
    return broken(primary ? "CreatePrimary response" : "Create response");
  return c;
}

Result<Certified> parseCertifyCreation(std::string_view params) {
  Reader r(params);
  Certified c;
  c.attest = std::string(r.sized(kMaxBlob));
  // The signature is kept whole from its algorithm field onward, as marshalled.
  std::size_t sigAt = params.size() - r.left();
  std::uint16_t alg = r.u16();
  if (alg != kAlgNull) {
    r.u16();  // hash
    // These two algorithms carry one sized value after the hash; any other non-null algorithm is
    // read as the pair r and s.
    if (alg == kAlgRsassa || alg == 0x0016) {
      r.sized(kMaxKey);
    } else {
      r.sized(kMaxKey / 4);  // ECC r
      r.sized(kMaxKey / 4);  // ECC s
    }
  }
  if (!r.done() || c.attest.empty() || alg == kAlgNull) return broken("CertifyCreation response");
  c.signature = std::string(params.substr(sigAt));
  return c;
}

Result<std::string> parseActivateCredential(std::string_view params) {
  Reader r(params);
  std::string_view secret = r.sized(kMaxDigest);
  if (!r.done()) return broken("ActivateCredential response");
  return std::string(secret);
}

Result<CreationInfo> parseCreationAttest(std::string_view attest) {
  Reader r(attest);
  std::uint32_t magic = r.u32();
  std::uint16_t type = r.u16();
  r.sized(kMaxName);    // qualified signer
  r.sized(kMaxDigest);  // extra data
  // Clock, reset count, restart count and the safe flag: 8 + 4 + 4 + 1 bytes.
  r.take(8 + 4 + 4 + 1);  // clock info
  r.u64();              // firmware version
  CreationInfo c;
  c.objectName = std::string(r.sized(kMaxName));
  c.creationHash = std::string(r.sized(kMaxDigest));
  // Magic and type are checked only after the whole structure is read, and nothing may follow the
  // creation hash.
  if (!r.done() || magic != kGenerated || type != kStAttestCreation) return broken("creation attestation");
  return c;
}

}  // namespace orvik::tpm
