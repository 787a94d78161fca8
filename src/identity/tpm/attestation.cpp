/*
 * Builds the TPM attestation for the device: the RSA endorsement key with its certificate, and an
 * RSA attestation key whose creation the TPM certifies. loadAttestation finds or recreates the
 * endorsement key, picks a storage parent, reuses a saved attestation key when loadsAsKey still
 * accepts it and otherwise makes and saves a new one. Attestation keeps the transport and both
 * keys; fill copies their public parts into a Device, and open later reloads the keys and runs
 * ActivateCredential to recover a server's secret. TpmCommands turns each command into a transport
 * call, and TpmObject flushes the transient handles those commands return.
 */
#include "identity/tpm/attestation.h"

#include <random>

#include "base/format.h"
#include "identity/der.h"
#include "identity/p256.h"
#include "identity/tpm/tpm_wire.h"
#include "platform/fs.h"

namespace orvik::tpm {
namespace {

// The standard endorsement key's policy: PolicySecret of the endorsement
// hierarchy.
constexpr unsigned char kEkPolicy[32] = {0x83, 0x71, 0x97, 0x67, 0x44, 0x84, 0xb3, 0xf8, 0x1a, 0x90, 0xcc,
                                         0x8d, 0x46, 0xa5, 0xd7, 0x24, 0xfd, 0x52, 0xd7, 0x6e, 0x06, 0x52,
                                         0x0b, 0x64, 0xf2, 0xa1, 0xda, 0x1b, 0x33, 0x14, 0x69, 0xaa};
constexpr std::uint32_t kPersistentEkFirst = 0x81010000, kPersistentEkLast = 0x8101FFFF;
constexpr std::uint32_t kPersistentSrk = 0x81000001;
// The RSA endorsement certificates' NV indexes: 2048 bits in the low and
// high ranges, then 3072 and 4096 bits.
constexpr std::uint32_t kRsaCertIndexes[] = {0x01C00002, 0x01C00012, 0x01C0001C, 0x01C0001E};
// NV certificates are read in pieces of at most this many bytes.
constexpr std::uint16_t kNvChunk = 512;
// Prefix of the saved attestation-key file; decodeAttestationKey refuses a blob without it.
constexpr char kBlobMagic[] = "ORVIKAK1";

std::string ekTemplate() {
  Writer w;
  w.u16(kAlgRsa).u16(kAlgSha256).u32(kAttrFixedTpm | kAttrFixedParent | kAttrSensitiveDataOrigin |
                                      kAttrAdminWithPolicy | kAttrRestricted | kAttrDecrypt);
  // The key's policy digest; open satisfies it with policySecret before the EK decrypts anything.
  w.sized(std::string_view(reinterpret_cast<const char*>(kEkPolicy), sizeof kEkPolicy));
  w.u16(0x0006).u16(128).u16(0x0043);  // AES-128-CFB
  // A 2048-bit RSA key with exponent 0, which rsaSubjectPublicKeyInfo reads as 65537, and a
  // 256-byte zero unique field.
  w.u16(kAlgNull).u16(2048).u32(0).sized(std::string(256, '\0'));
  return w.bytes();
}

// The storage parent: an ECC P-256 primary, quick for the TPM to make again.
std::string srkTemplate() {
  Writer w;
  w.u16(kAlgEcc).u16(kAlgSha256).u32(kAttrFixedTpm | kAttrFixedParent | kAttrSensitiveDataOrigin |
                                      kAttrUserWithAuth | kAttrNoDa | kAttrRestricted | kAttrDecrypt);
  // An empty policy and empty unique coordinates, after the same AES-128-CFB symmetric scheme as
  // the EK.
  w.sized("").u16(0x0006).u16(128).u16(0x0043).u16(kAlgNull).u16(0x0003).u16(kAlgNull).sized("").sized("");
  return w.bytes();
}

// The attestation key: RSA 2048, restricted to signing TPM-made structures
// with RSASSA and SHA-256.
std::string akTemplate() {
  Writer w;
  w.u16(kAlgRsa).u16(kAlgSha256).u32(kAttrFixedTpm | kAttrFixedParent | kAttrSensitiveDataOrigin |
                                      kAttrUserWithAuth | kAttrNoDa | kAttrRestricted | kAttrSign);
  // No symmetric scheme, RSASSA with SHA-256 as the signing scheme, exponent 0 and an empty unique
  // field.
  w.sized("").u16(kAlgNull).u16(kAlgRsassa).u16(kAlgSha256).u16(2048).u32(0).sized("");
  return w.bytes();
}

std::string createParams(std::string_view tmpl) {
  Writer w;
  // The leading 4 is the byte count of the two empty sized fields after it.
  w.u16(4).u16(0).u16(0);  // no auth value, no data
  // Then the template, empty outside info and a zero count.
  w.sized(tmpl).sized("").u32(0);
  return w.bytes();
}

// The commands over one transport. Transient objects are flushed by their
// owners (TpmObject): a software TPM has no resource manager.
class TpmCommands {
 public:
  explicit TpmCommands(platform::TpmTransport& t) : t_(t) {}

  Result<Response> run(std::uint32_t code, const std::vector<std::uint32_t>& handles,
                       const std::vector<std::uint32_t>& sessions, std::string_view params, std::size_t outHandles,
                       std::string& keep) {
    auto resp = t_.submit(command(code, handles, sessions, params));
    if (!resp) return resp.error();
    // The response bytes are kept in the caller's keep, which outlives the Response split from
    // them.
    keep = std::move(*resp);
    return splitResponse(keep, outHandles);
  }

  Result<std::vector<std::uint32_t>> persistentHandles(std::uint32_t first, std::uint32_t last) {
    Writer p;
    // Asks for up to 256 handles starting at first; any beyond last are filtered out below.
    p.u32(1).u32(first).u32(256);
    std::string keep;
    auto r = run(kCcGetCapability, {}, {}, p.bytes(), 0, keep);
    if (!r) return r.error();
    auto list = parseHandleList(r->params);
    if (!list) return list.error();
    std::vector<std::uint32_t> out;
    for (auto h : *list)
      if (h >= first && h <= last) out.push_back(h);
    return out;
  }

  Result<std::string> readPublic(std::uint32_t handle) {
    std::string keep;
    auto r = run(kCcReadPublic, {handle}, {}, "", 0, keep);
    if (!r) return r.error();
    return parseReadPublic(r->params);
  }

  Result<std::string> readNV(std::uint32_t index) {
    std::string keep;
    auto r = run(kCcNvReadPublic, {index}, {}, "", 0, keep);
    if (!r) return r.error();
    auto size = parseNvReadPublic(r->params);
    if (!size) return size.error();
    std::string data;
    // Example: a 1200-byte certificate is read as 512 bytes at offset 0, 512 at 512 and 176 at
    // 1024.
    while (data.size() < *size) {
      std::uint16_t n = static_cast<std::uint16_t>(std::min<std::size_t>(kNvChunk, *size - data.size()));
      Writer p;
      p.u16(n).u16(static_cast<std::uint16_t>(data.size()));
      // The index authorises its own read through the password session.
      auto part = run(kCcNvRead, {index, index}, {kRsPassword}, p.bytes(), 0, keep);
      if (!part) return part.error();
      auto got = parseNvRead(part->params);
      if (!got) return got.error();
      // A shorter part would leave the next offset wrong, so it fails the whole read.
      if (got->size() != n) return fail("TPM: NV_Read gave a short answer");
      data += *got;
    }
    return data;
  }

  Result<std::pair<std::uint32_t, Created>> createPrimary(std::uint32_t hierarchy, std::string_view tmpl) {
    std::string keep;
    auto r = run(kCcCreatePrimary, {hierarchy}, {kRsPassword}, createParams(tmpl), 1, keep);
    if (!r) return r.error();
    auto c = parseCreate(r->params, true);
    if (!c) {
      // The TPM made the object even though its answer could not be parsed, so the handle is
      // flushed before the error returns.
      flush(r->handles[0]);
      return c.error();
    }
    // On success the caller owns the transient handle and must flush it.
    return std::make_pair(r->handles[0], std::move(*c));
  }

  Result<Created> create(std::uint32_t parent, std::string_view tmpl) {
    std::string keep;
    auto r = run(kCcCreate, {parent}, {kRsPassword}, createParams(tmpl), 0, keep);
    if (!r) return r.error();
    return parseCreate(r->params, false);
  }

  Result<std::uint32_t> load(std::uint32_t parent, std::string_view priv, std::string_view pub) {
    Writer p;
    p.sized(priv).sized(pub);
    std::string keep;
    auto r = run(kCcLoad, {parent}, {kRsPassword}, p.bytes(), 1, keep);
    if (!r) return r.error();
    // A transient handle that the caller must flush, here always through a TpmObject.
    return r->handles[0];
  }

  Result<Certified> certifyCreation(std::uint32_t key, const Created& c) {
    Writer p;
    // Empty qualifying data and a null scheme, so the key signs with the scheme of its own
    // template.
    p.sized("").sized(c.creationHash).u16(kAlgNull).raw(c.ticket);
    std::string keep;
    // The key certifies its own creation, so it is both the object and the signing key.
    auto r = run(kCcCertifyCreation, {key, key}, {kRsPassword}, p.bytes(), 0, keep);
    if (!r) return r.error();
    return parseCertifyCreation(r->params);
  }

  // The TPM's own check of a signature by a loaded key.
  Status verifySignature(std::uint32_t key, std::string_view digest, std::string_view signature) {
    Writer p;
    p.sized(digest).raw(signature);
    std::string keep;
    auto r = run(kCcVerifySignature, {key}, {}, p.bytes(), 0, keep);
    if (!r) return r.error();
    return {};
  }

  Result<std::uint32_t> startPolicySession() {
    std::string nonce(16, '\0');
    std::random_device rd;
    // The 16-byte caller nonce is filled from random_device, one byte per draw.
    for (auto& ch : nonce) ch = static_cast<char>(rd());
    Writer p;
    p.sized(nonce).sized("").u8(0x01).u16(kAlgNull).u16(kAlgSha256);
    std::string keep;
    // No salt key and no bound object, with SHA-256 as the session's hash.
    auto r = run(kCcStartAuthSession, {kRhNull, kRhNull}, {}, p.bytes(), 1, keep);
    if (!r) return r.error();
    return r->handles[0];
  }

  Status policySecret(std::uint32_t authHandle, std::uint32_t session) {
    Writer p;
    // Empty nonce, command hash and policy reference, and an expiration of zero.
    p.sized("").sized("").sized("").u32(0);
    std::string keep;
    // The endorsement hierarchy's empty password satisfies the endorsement key's policy within
    // this session.
    auto r = run(kCcPolicySecret, {authHandle, session}, {kRsPassword}, p.bytes(), 0, keep);
    if (!r) return r.error();
    return {};
  }

  Result<std::string> activateCredential(std::uint32_t ak, std::uint32_t ek, std::uint32_t session,
                                         const Credential& cred) {
    Writer p;
    p.sized(cred.credential).sized(cred.secret);
    std::string keep;
    // The AK is the credentialed object, authorised by password; the EK decrypts the secret
    // through the policy session.
    auto r = run(kCcActivateCredential, {ak, ek}, {kRsPassword, session}, p.bytes(), 0, keep);
    if (!r) return r.error();
    return parseActivateCredential(r->params);
  }

  void flush(std::uint32_t handle) {
    // The flush's answer is ignored; the caller has given the handle up either way.
    Writer p;
    p.u32(handle);
    (void)t_.submit(command(kCcFlushContext, {}, {}, p.bytes()));
  }

 private:
  platform::TpmTransport& t_;
};

// A transient object or session, flushed when it goes (0 holds nothing; a
// persistent handle is never flushed).
class TpmObject {
 public:
  TpmObject(TpmCommands& tpm, std::uint32_t handle = 0) : tpm_(tpm), h_(handle) {}
  ~TpmObject() { reset(); }
  TpmObject(const TpmObject&) = delete;
  TpmObject& operator=(const TpmObject&) = delete;
  void reset(std::uint32_t handle = 0) {
    // 0x81 in the top byte marks a persistent handle: 0x81000001 >> 24 is 0x81, so that key is
    // kept, while any other nonzero handle is flushed before the new one is taken.
    if (h_ != 0 && (h_ >> 24) != 0x81) tpm_.flush(h_);
    h_ = handle;
  }
  // The TPM gave the handle up itself.
  void release() { h_ = 0; }
  std::uint32_t get() const { return h_; }

 private:
  TpmCommands& tpm_;
  std::uint32_t h_;
};

bool isStorageKey(const PublicArea& p) {
  std::uint32_t need = kAttrRestricted | kAttrDecrypt | kAttrFixedTpm;
  // A restricted decryption key fixed to this TPM that cannot sign; both the EK and a storage
  // parent fit.
  return (p.attributes & need) == need && (p.attributes & kAttrSign) == 0;
}

// The first RSA endorsement key: persistent ones in handle order, else the
// one the standard template makes. Its certificate is read when present.
Result<EndorsementKey> rsaEndorsementKey(TpmCommands& tpm) {
  auto handles = tpm.persistentHandles(kPersistentEkFirst, kPersistentEkLast);
  if (!handles) return handles.error();
  std::optional<EndorsementKey> found;
  for (auto h : *handles) {
    auto pub = tpm.readPublic(h);
    // A handle whose public area cannot be read ends the search with an error, while one that is
    // not an RSA storage key is skipped.
    if (!pub) return pub.error();
    auto p = parsePublicArea(*pub);
    if (!p || p->type != kAlgRsa || !isStorageKey(*p)) continue;
    found = EndorsementKey{h, std::move(*pub), ""};
    break;
  }
  if (!found) {
    auto made = tpm.createPrimary(kRhEndorsement, ekTemplate());
    if (!made) return fail("the TPM has no RSA endorsement key");
    // Only the public area is kept; handle 0 tells open to make the key again when it needs it.
    tpm.flush(made->first);
    found = EndorsementKey{0, std::move(made->second.publicArea), ""};
  }
  auto p = parsePublicArea(found->publicArea);
  if (!p || p->type != kAlgRsa) return fail("the TPM has no RSA endorsement key");
  std::vector<std::uint32_t> indexes;
  // Certificate indexes follow the key size; any other size leaves the certificate empty.
  if (p->keyBits == 2048) indexes = {kRsaCertIndexes[0], kRsaCertIndexes[1]};
  if (p->keyBits == 3072) indexes = {kRsaCertIndexes[2]};
  if (p->keyBits == 4096) indexes = {kRsaCertIndexes[3]};
  for (auto index : indexes) {
    // An index that cannot be read or is empty is no error; the next one is tried.
    if (auto cert = tpm.readNV(index); cert && !cert->empty()) {
      found->certificate = std::move(*cert);
      break;
    }
  }
  return std::move(*found);
}

// The parent of the attestation key: the persistent storage key where the
// system keeps one, else the primary of our template (the same key each
// time it is made).
Result<std::uint32_t> storageParent(TpmCommands& tpm, TpmObject& made) {
  // Any failure to read the persistent key falls through to making a primary.
  if (auto pub = tpm.readPublic(kPersistentSrk)) {
    if (auto p = parsePublicArea(*pub); p && isStorageKey(*p)) return kPersistentSrk;
  }
  auto primary = tpm.createPrimary(kRhOwner, srkTemplate());
  if (!primary) return primary.error().wrap("storage key");
  // Stored in made, so the caller's TpmObject flushes the transient primary.
  made.reset(primary->first);
  return primary->first;
}

// A saved key is used only when the TPM loads it and the creation
// statement still holds: it names this key and this creation data, and the
// key's signature over it verifies. Anything less would send the server a
// statement it must refuse at every start.
Status loadsAsKey(TpmCommands& tpm, std::uint32_t parent, const AttestationKey& ak) {
  auto info = parseCreationAttest(ak.creationAttestation);
  if (!info) return info.error();
  // The software checks come first, before the TPM is asked to load anything.
  if (info->objectName != objectName(ak.publicArea)) return fail("the creation statement is of another key");
  if (info->creationHash != sha256(ak.creationData)) return fail("the creation statement is of other data");
  auto handle = tpm.load(parent, ak.privateArea, ak.publicArea);
  if (!handle) return handle.error();
  TpmObject key(tpm, *handle);
  return tpm.verifySignature(key.get(), sha256(ak.creationAttestation), ak.creationSignature);
}

Result<AttestationKey> createAttestationKey(TpmCommands& tpm, std::uint32_t parent) {
  auto created = tpm.create(parent, akTemplate());
  if (!created) return created.error().wrap("attestation key");
  auto handle = tpm.load(parent, created->privateArea, created->publicArea);
  if (!handle) return handle.error().wrap("attestation key");
  // key flushes the loaded AK on every return; only the areas and the certification are kept.
  TpmObject key(tpm, *handle);
  auto cert = tpm.certifyCreation(key.get(), *created);
  if (!cert) return cert.error().wrap("attestation key");
  return AttestationKey{created->privateArea, created->publicArea, created->creationData, cert->attest,
                        cert->signature};
}

}  // namespace

std::string encodeAttestationKey(const AttestationKey& key) {
  Writer w;
  // Magic first, then the five parts each with its size, in the order decodeAttestationKey reads
  // them.
  w.raw(kBlobMagic)
      .sized(key.privateArea)
      .sized(key.publicArea)
      .sized(key.creationData)
      .sized(key.creationAttestation)
      .sized(key.creationSignature);
  return w.bytes();
}

Result<AttestationKey> decodeAttestationKey(std::string_view blob) {
  Reader r(blob);
  if (r.take(sizeof kBlobMagic - 1) != kBlobMagic) return fail("ak.blob: not a saved attestation key");
  AttestationKey k;
  for (std::string* part : {&k.privateArea, &k.publicArea, &k.creationData, &k.creationAttestation,
                            &k.creationSignature}) {
    *part = std::string(r.sized(0xFFFF));
    // An empty part turns into a read past the end, so that the check of r.done() below refuses
    // the blob.
    if (part->empty()) r.take(r.left() + 1);  // every part has bytes
  }
  if (!r.done()) return fail("ak.blob: damaged");
  return k;
}

Result<std::string> rsaSubjectPublicKeyInfo(std::string_view tpmtPublic) {
  auto p = parsePublicArea(tpmtPublic);
  if (!p) return p.error();
  if (p->type != kAlgRsa) return fail("not an RSA key");
  // An exponent of 0 in the public area means the default, 65537.
  std::uint32_t e = p->exponent == 0 ? 65537 : p->exponent;
  std::string exp;
  // Example: 65537 is written 00 01 00 01, and derUnsigned drops the leading zero to give 01 00
  // 01.
  for (int shift = 24; shift >= 0; shift -= 8) exp.push_back(static_cast<char>((e >> shift) & 0xFF));
  // RSAPublicKey: the modulus from the unique field and the exponent, both as DER INTEGERs.
  std::string rsaKey = derElement(0x30, derUnsigned(p->unique) + derUnsigned(exp));
  static const std::string kRsaAlgorithm =
      derElement(0x30, derElement(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01") + std::string("\x05\x00", 2));
  // The BIT STRING's first byte is zero: no unused bits.
  return derElement(0x30, kRsaAlgorithm + derElement(0x03, std::string(1, '\0') + rsaKey));
}

Attestation::Attestation(std::unique_ptr<platform::TpmTransport> tpm, EndorsementKey ek, AttestationKey ak)
    : tpm_(std::move(tpm)), ek_(std::move(ek)), ak_(std::move(ak)) {}

void Attestation::fill(Device& device) const {
  auto spki = rsaSubjectPublicKeyInfo(ek_.publicArea);
  // When the EK's public area cannot be turned into a SubjectPublicKeyInfo, device is left
  // untouched, attestation key included.
  if (!spki) return;
  device.ekPub = std::move(*spki);
  device.ekCert = ek_.certificate;
  device.ak = AK{ak_.publicArea, ak_.creationData, ak_.creationAttestation, ak_.creationSignature};
}

Result<std::string> Attestation::open(const Credential& credential) {
  // One ActivateCredential sequence at a time on the shared transport.
  std::lock_guard<std::mutex> l(mu_);
  TpmCommands tpm(*tpm_);
  // Declared here so every return flushes what was made; ek starts with the saved handle, which is
  // persistent and never flushed, or 0 until made below.
  TpmObject srk(tpm), ak(tpm), ek(tpm, ek_.handle), session(tpm);
  auto parent = storageParent(tpm, srk);
  if (!parent) return parent.error();
  auto loaded = tpm.load(*parent, ak_.privateArea, ak_.publicArea);
  if (!loaded) return loaded.error().wrap("attestation key");
  ak.reset(*loaded);
  srk.reset();  // a software TPM has few object slots
  // Handle 0 means the EK was only recreated from its template at load time, so it is made again
  // here.
  if (ek_.handle == 0) {
    auto made = tpm.createPrimary(kRhEndorsement, ekTemplate());
    if (!made) return made.error().wrap("endorsement key");
    ek.reset(made->first);
  }
  auto s = tpm.startPolicySession();
  if (!s) return s.error();
  session.reset(*s);
  if (auto st = tpm.policySecret(kRhEndorsement, session.get()); !st) return st.error();
  auto secret = tpm.activateCredential(ak.get(), ek.get(), session.get(), credential);
  if (!secret) return secret.error();
  session.release();  // the command ended the session
  return secret;
}

Result<std::unique_ptr<Attestation>> loadAttestation(const std::string& folder, const platform::OpenTpm& open) {
  auto transport = open();
  if (!transport) return transport.error();
  TpmCommands tpm(**transport);
  auto ek = rsaEndorsementKey(tpm);
  if (!ek) return ek.error();
  TpmObject srk(tpm);
  auto parent = storageParent(tpm, srk);
  if (!parent) return parent.error();
  std::string path = platform::joinPath(folder, kAttestationKeyFile);
  std::optional<AttestationKey> ak;
  if (auto saved = platform::readFile(path)) {
    // A saved key that fails to decode or to pass loadsAsKey is ignored and replaced.
    if (auto key = decodeAttestationKey(*saved); key && loadsAsKey(tpm, *parent, *key)) ak = std::move(*key);
  }
  if (!ak) {
    auto made = createAttestationKey(tpm, *parent);
    if (!made) return made.error();
    ak = std::move(*made);
    // Unsaved, the next start makes another key: the server then sees a
    // new attestation key, which it accepts like the first.
    (void)platform::writePrivateFile(path, encodeAttestationKey(*ak));
  }
  // The primary, if one was made, is flushed before the transport moves into the Attestation.
  srk.reset();
  return std::make_unique<Attestation>(std::move(*transport), std::move(*ek), std::move(*ak));
}

Result<std::unique_ptr<Attestation>> loadAttestation(const std::string& folder) {
  return loadAttestation(folder, [] { return platform::openTpm(); });
}

}  // namespace orvik::tpm
