/*
 * Seals request XML into the service's envelope and opens its answers. Two keys, e and a, come
 * from the service key by HMAC. For each message a 32-byte varKey yields the AES-256-CTR key (HMAC
 * with e) and the counter (SHA-256). mrpSeal compresses with zlib, encrypts, and MACs the raw
 * encoding parameters and the ciphertext under a. mrpOpen checks that MAC before it decrypts and
 * inflates, and it reports answers that are not sealed this way as plain.
 */
#include "exchange/mrp/mrp_envelope.h"

#include <gcrypt.h>
#include <zlib.h>

#include <chrono>
#include <algorithm>
#include <climits>
#include <memory>

#include "base/base64.h"
#include "base/format.h"
#include "base/wipe.h"
#include "exchange/mrp/mrp.h"
#include "exchange/xml.h"
#include "identity/p256.h"

namespace orvik {
namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

struct MacFree {
  void operator()(gcry_mac_hd_t h) const { gcry_mac_close(h); }
};
using Mac = std::unique_ptr<gcry_mac_handle, MacFree>;

struct CipherFree {
  void operator()(gcry_cipher_hd_t h) const { gcry_cipher_close(h); }
};
using Cipher = std::unique_ptr<gcry_cipher_handle, CipherFree>;

// An HMAC-SHA256 context keyed with `key`; empty when libgcrypt refuses.
Mac hmac(std::string_view key) {
  initCrypto();
  gcry_mac_hd_t h = nullptr;
  if (gcry_mac_open(&h, GCRY_MAC_HMAC_SHA256, 0, nullptr)) return nullptr;
  Mac mac(h);
  if (gcry_mac_setkey(h, key.data(), key.size())) return nullptr;
  return mac;
}

// Always the 32 bytes of an HMAC-SHA256; a failed or short read gives an empty string.
std::string macRead(gcry_mac_hd_t h) {
  std::string out(32, '\0');
  size_t n = out.size();
  if (gcry_mac_read(h, out.data(), &n) || n != out.size()) return "";
  return out;
}

std::string hmacOf(std::string_view key, std::string_view data) {
  Mac h = hmac(key);
  if (!h || gcry_mac_write(h.get(), data.data(), data.size())) return "";
  return macRead(h.get());
}

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string withoutSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (!asciiSpace(c)) out += c;
  return out;
}

std::string childText(const xml::Tree& t, const xml::Element& e, std::string_view local) {
  const xml::Element* c = t.child(e, local);
  return c ? c->text : std::string();
}

Result<xml::Tree> firstElement(std::string_view data) {
  xml::Options opts;
  opts.charset = mrpCharset;
  xml::Reader rd(data, opts);
  return xml::readFirstElement(rd);
}

// Returned wherever an answer is not sealed in the expected way, as opposed to one that is sealed
// but fails its checks.
Error plainAnswer() { return Error(std::string(kMRPPlainAnswer)); }

// The zlib stream inflated up to `cap` bytes; a stream that ends early or is
// not zlib fails. Whatever follows the stream's end is not looked at.
Result<std::string> inflateUpTo(std::string_view in, size_t cap) {
  // zlib counts its input in uInt, so input above UINT_MAX is refused rather than cut short.
  if (in.size() > UINT_MAX) return fail(std::string(kMRPNoInflate));
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return fail(std::string(kMRPNoInflate));
  // inflateEnd runs on every return path, the failures included.
  std::unique_ptr<z_stream, int (*)(z_stream*)> end(&zs, inflateEnd);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[65536];
  for (;;) {
    // Each round asks for no more than the room left under cap, so out never grows past cap: for
    // example, cap 100000 gives one round of 65536 and then one of at most 34464.
    const size_t want = std::min(sizeof buf, cap - out.size());
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = static_cast<uInt>(want);
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, want - zs.avail_out);
    // Reaching cap returns at once even if the stream goes on; mrpOpen passes one byte more than
    // its limit so that it can tell this case apart.
    if (rc == Z_STREAM_END || out.size() >= cap) return out;
    // An input that ends before the stream's end, or data that is not zlib, fails here.
    if (rc != Z_OK) return fail(std::string(kMRPNoInflate));
  }
}

Result<std::string> deflateAll(std::string_view in) {
  // compressBound gives enough room that compress2 cannot run out of space; the string is then cut
  // to the size compress2 reports.
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()),
                static_cast<uLong>(in.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    return fail("the request does not compress");
  out.resize(size);
  return out;
}

}  // namespace

// Both derived keys are wiped when the holder goes, so every return path of mrpSeal and mrpOpen
// clears them.
MRPAPIKeys::~MRPAPIKeys() {
  wipe(e);
  wipe(a);
}

// e = HMAC(serviceKey, 0x01) and a = HMAC(serviceKey, e followed by 0x02); an HMAC failure leaves
// the key empty.
MRPAPIKeys mrpAPIKeys(std::string_view serviceKey) {
  MRPAPIKeys k;
  k.e = hmacOf(serviceKey, std::string_view("\x01", 1));
  k.a = hmacOf(serviceKey, k.e + '\x02');
  return k;
}

std::string mrpVarKey() {
  initCrypto();
  unsigned char seed[40];
  // 32 random bytes are followed by the wall clock's nanoseconds, big-endian, in bytes 32 to 39,
  // and the 40 bytes are hashed to 32. The seed is zeroed through a volatile pointer so that the
  // stores are kept.
  gcry_randomize(seed, 32, GCRY_STRONG_RANDOM);
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  const auto u = static_cast<std::uint64_t>(ns);
  for (int i = 0; i < 8; ++i) seed[32 + i] = static_cast<unsigned char>(u >> (56 - 8 * i));
  std::string out = sha256(std::string_view(reinterpret_cast<const char*>(seed), sizeof seed));
  volatile unsigned char* p = seed;
  for (size_t i = 0; i < sizeof seed; ++i) p[i] = 0;
  return out;
}

std::string mrpHMAC(std::string_view key, std::string_view data) { return hmacOf(key, data); }

std::string mrpAESCTR(std::string_view key, std::string_view counter, std::string_view data) {
  std::string out(data);
  // Empty data comes back empty before any check; otherwise a key that is not 32 bytes or a
  // counter that is not 16 gives an empty string.
  if (out.empty()) return out;
  if (key.size() != 32 || counter.size() != 16) return "";
  initCrypto();
  gcry_cipher_hd_t h = nullptr;
  if (gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CTR, 0)) return "";
  Cipher cipher(h);
  if (gcry_cipher_setkey(h, key.data(), key.size())) return "";
  // libgcrypt steps all 16 bytes as one number; the service's counter keeps
  // its first byte. They part only where the last 15 bytes wrap to zero,
  // which needs bytes 1 to 8 all 0xFF: then the blocks before the wrap run
  // under the one counter and the rest restart from the first byte alone.
  std::string ctr(counter);
  size_t first = out.size();
  // The split applies only when bytes 1 to 8 are all 0xFF, since the search from index 1 then
  // first stops at index 9 or later. low is bytes 9 to 15 read big-endian, and 2^56 − low blocks
  // remain before the wrap. For example, with bytes 1 to 14 at 0xFF and byte 15 at 0xFE, two
  // blocks run under the given counter.
  if (ctr.find_first_not_of('\xff', 1) >= 9) {
    std::uint64_t low = 0;
    for (int i = 9; i < 16; ++i) low = (low << 8) | static_cast<unsigned char>(ctr[i]);
    const std::uint64_t blocks = (std::uint64_t{1} << 56) - low;
    // (size + 15) / 16 rounds up, so 33 bytes need 3 blocks; the split happens only when more
    // blocks are needed than remain before the wrap.
    if (blocks < (out.size() + 15) / 16) first = static_cast<size_t>(blocks) * 16;
  }
  if (gcry_cipher_setctr(h, ctr.data(), ctr.size()) || gcry_cipher_encrypt(h, out.data(), first, nullptr, 0))
    return "";
  if (first < out.size()) {
    // The restarted counter keeps its first byte and zeroes bytes 1 to 15.
    std::fill(ctr.begin() + 1, ctr.end(), '\0');
    if (gcry_cipher_setctr(h, ctr.data(), ctr.size()) ||
        gcry_cipher_encrypt(h, out.data() + first, out.size() - first, nullptr, 0))
      return "";
  }
  return out;
}

// The AES key is HMAC(e, varKey) and is wiped on return; the counter is the first 16 bytes of
// SHA-256(varKey). Being CTR, the same call both seals and opens.
std::string mrpCTR(std::string_view e, std::string_view varKey, std::string_view data) {
  std::string key = hmacOf(e, varKey);
  WipeOnExit wipeKey(key);
  return mrpAESCTR(key, sha256(varKey).substr(0, 16), data);
}

// The MAC covers params and then data, the order in which mrpOpen verifies them.
std::string mrpAPIMAC(std::string_view a, std::string_view params, std::string_view data) {
  Mac h = hmac(a);
  if (!h || gcry_mac_write(h.get(), params.data(), params.size()) || gcry_mac_write(h.get(), data.data(), data.size()))
    return "";
  return macRead(h.get());
}

// The varKey travels base64 inside this XML, and the whole XML is itself base64 inside the
// envelope.
std::string mrpEncodingParams(std::string_view varKey) {
  std::string out = kDeclaration;
  out += "<mrpEncodingParams compression=\"zlib\" encryption=\"aes\"><varKey>";
  appendBase64(out, varKey);
  out += "</varKey></mrpEncodingParams>";
  return out;
}

// The MAC covers the raw parameters and ciphertext, not their base64 forms; each of the three
// parts is written as base64 inside CDATA.
std::string mrpSeal(std::string_view serviceKey, std::string_view requestXml, std::string_view varKey) {
  MRPAPIKeys keys = mrpAPIKeys(serviceKey);
  const std::string params = mrpEncodingParams(varKey);
  auto compressed = deflateAll(requestXml);
  const std::string data = mrpCTR(keys.e, varKey, compressed ? *compressed : std::string());
  const std::string code = mrpAPIMAC(keys.a, params, data);
  std::string out;
  // Only a size hint for base64's 4-per-3 growth plus the fixed markup.
  out.reserve(data.size() * 4 / 3 + 512);
  out += kDeclaration;
  out += "\r\n<mrpEnvelope><encodedBody authentication=\"hmac_sha256\"><encodingParams><![CDATA[";
  appendBase64(out, params);
  out += "]]></encodingParams><encodedData><![CDATA[";
  appendBase64(out, data);
  out += "]]></encodedData><authCode><![CDATA[";
  appendBase64(out, code);
  out += "]]></authCode></encodedBody></mrpEnvelope>";
  return out;
}

Result<std::string> mrpOpen(std::string_view serviceKey, std::string_view answer, std::size_t largest) {
  auto tree = firstElement(answer);
  // The answer's first element must be mrpEnvelope, and no directive may appear anywhere in it.
  if (!tree || tree->root().local != "mrpEnvelope" || mrpDirective(answer)) return fail(std::string(kMRPNotEnvelope));

  const xml::Element* body = tree->child(tree->root(), "encodedBody");
  const std::string* auth = body ? body->attr("authentication") : nullptr;
  // A missing encodedBody or any other authentication is taken as an unsealed answer, not as a
  // forged one.
  if (!auth || *auth != "hmac_sha256") return plainAnswer();

  // White space inside the base64 is dropped before decoding, so line-wrapped CDATA still decodes.
  auto params = base64Decode(withoutSpace(childText(*tree, *body, "encodingParams")));
  auto data = base64Decode(withoutSpace(childText(*tree, *body, "encodedData")));
  auto code = base64Decode(withoutSpace(childText(*tree, *body, "authCode")));
  // Empty parameters or a code other than 32 bytes also count as unsealed.
  if (!params || !data || !code || params->empty() || code->size() != 32) return plainAnswer();

  MRPAPIKeys keys = mrpAPIKeys(serviceKey);
  // libgcrypt compares the whole code in constant time.
  Mac mac = hmac(keys.a);
  if (!mac || gcry_mac_write(mac.get(), params->data(), params->size()) ||
      gcry_mac_write(mac.get(), data->data(), data->size()) || gcry_mac_verify(mac.get(), code->data(), code->size()))
    return fail(std::string(kMRPBadMAC));

  // The parameters are parsed only after the MAC over them has held.
  auto encoding = firstElement(*params);
  if (!encoding || encoding->root().local != "mrpEncodingParams") return fail(std::string(kMRPNoParams));
  const xml::Element& root = encoding->root();
  const std::string* encryption = root.attr("encryption");
  auto varKey = base64Decode(withoutSpace(childText(*encoding, root, "varKey")));
  // Anything other than aes with a 32-byte varKey is reported as unsealed.
  if (!encryption || *encryption != "aes" || !varKey || varKey->size() != 32) return plainAnswer();

  std::string plain = mrpCTR(keys.e, *varKey, *data);
  const std::string* compression = root.attr("compression");
  const std::string method = compression ? *compression : std::string();
  if (method == "zlib") {
    // The cap is largest + 1, so a stream that inflates past the limit reaches the size check
    // below instead of being cut to exactly largest.
    auto inflated = inflateUpTo(plain, largest + 1);
    // The decrypted but still compressed bytes are wiped as soon as they are no longer needed.
    wipe(plain);
    if (!inflated) return inflated.error();
    plain = std::move(*inflated);
  } else if (!method.empty()) {
    wipe(plain);
    return fail(fmt("the API's answer uses an unknown compression %q", method));
  }
  if (plain.size() > largest) {
    wipe(plain);
    // With largest at 41943040, the message reads 40 MiB.
    return fail(fmt("the API's answer is larger than %d MiB: narrow the filter or read fewer rows",
                    static_cast<std::uint64_t>(largest / 1048576)));
  }
  return plain;
}

// A reading error also returns true, so a document that cannot be read counts as holding a
// directive and is refused by its callers.
bool mrpDirective(std::string_view data) {
  xml::Options opts;
  opts.charset = mrpCharset;
  opts.singleRoot = false;
  xml::Reader rd(data, opts);
  for (;;) {
    auto more = rd.next();
    if (!more) return true;
    if (!*more) return false;
    if (rd.token().kind == xml::Kind::Directive) return true;
  }
}

}  // namespace orvik
