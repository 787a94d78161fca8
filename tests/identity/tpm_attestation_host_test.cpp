// TPM attestation against a software TPM: the agent's own TPM commands,
// the stand-in server's checks and credential, and tpm2-tools as a second
// opinion on make-credential.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "identity/p256.h"
#include "identity/software_tpm.h"
#include "identity/temp_dir.h"
#include "identity/tpm/attestation.h"
#include "identity/tpm/tpm_wire.h"
#include "platform/fs.h"
#include "session/client.h"
#include "standin/standin_server.h"
#include "standin/tpm_check.h"
#include "support/log_capture.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using testing::SoftwareTpm;
using testing::TempDir;
using testing_support::LogCapture;

// Returns the saved attestation key file's bytes, or an empty string when readFile gives nothing.
// An empty result then compares unequal to any real saved blob.
std::string savedBlobOf(const TempDir& dir) {
  auto b = platform::readFile(dir.file(tpm::kAttestationKeyFile));
  return b ? *b : std::string();
}

// One run of the agent's session loop with attestation against a stand-in
// server, until the server has judged the proof.
struct TpmAgentRun {
  TpmAgentRun(const SoftwareTpm& swtpm, const std::string& folder, standin::Server& server) {
    auto k = SoftwareP256::generate();
    key = std::move(*k);
    client.version = "abc1234";
    client.lang = "en";
    client.signer = key.get();
    client.url = server.url();
    client.tpmDir = folder;
    // Wraps the real loader so the test can count how often the client loads the attestation. The
    // lambda holds its own copy of the opener, so it still names the right port wherever it is
    // called.
    client.loadAttestation = [this, open = swtpm.opener()](const std::string& dir) {
      ++loads;
      return tpm::loadAttestation(dir, open);
    };
    loop = std::thread([this] { client.run(stop); });
  }
  // The order matters. Cancelling first lets run() return, so join does not block forever. Tasks
  // the client started are waited for only after the loop has stopped starting new ones.
  ~TpmAgentRun() {
    stop.cancel();
    loop.join();
    client.waitTasks();
  }
  // The key is declared before client, so it is destroyed after client. client.signer points into
  // it for the client's whole life.
  std::unique_ptr<SoftwareP256> key;
  int loads = 0;
  Client client;
  CancelToken stop;
  std::thread loop;
};

class TpmAttestationTest : public ::testing::Test {
 protected:
  // The fixture's members are built before SetUp, so each test gets its own swtpm. A start that
  // failed stops the test here, with the reason.
  void SetUp() override { ASSERT_EQ(swtpm.error(), ""); }
  SoftwareTpm swtpm;
  TempDir dir;
  LogCapture logs;
};

// Polls every 5 ms until the server has verified at least n sessions. Returns false once 30 s have
// passed.
bool provedTimes(standin::Server& server, int n) {
  auto end = std::chrono::steady_clock::now() + 30s;
  while (server.verifiedSessions() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The && skips the increment for other message types, so only hellos are counted. With nth = 2,
// the second hello the predicate sees is returned.
std::optional<Msg> tpmHelloOf(standin::Server& server, size_t nth) {
  size_t seen = 0;
  return server.waitFor([&](const Msg& m) { return m.type == "hello" && ++seen == nth; }, 20s);
}

TEST_F(TpmAttestationTest, SessionsProveTheTpmAndASecondStartReusesTheSavedKey) {
  standin::Server server;
  {
    // Two sessions of one run: the attestation is loaded once and both
    // sessions prove the same keys.
    TpmAgentRun run(swtpm, dir.str(), server);
    ASSERT_TRUE(server.waitEvent("proof ok", 30s));
    // Ending the first session makes the agent connect again within the same run. A second
    // verified session and loads still at 1 show the loaded attestation serves both sessions.
    server.closeCurrent();
    ASSERT_TRUE(provedTimes(server, 2));
    EXPECT_EQ(run.loads, 1);
  }
  // The events are read after the run is destroyed, so both sessions' checks are complete.
  std::vector<std::string> ev = server.events();
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "tpm attestation ok"), 2);
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "tpm secret ok"), 2);
  auto first = tpmHelloOf(server, 1);
  ASSERT_TRUE(first && first->device && first->device->ak);
  EXPECT_FALSE(first->device->ekCert.empty());
  EXPECT_FALSE(first->device->ekPub.empty());
  auto again = tpmHelloOf(server, 2);
  ASSERT_TRUE(again && again->device && again->device->ak);
  // An equal creation attestation means the second session sent the very same attestation key, not
  // a new one.
  EXPECT_EQ(again->device->ak->createAttestation, first->device->ak->createAttestation);

  // The key was kept owner-only, and the next start sends the same one.
  struct stat st {};
  ASSERT_EQ(::stat(dir.file(tpm::kAttestationKeyFile).c_str(), &st), 0);
  // Only the permission bits are compared. 0600 is read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Taken before the second start, so the check below shows that start read the file and did not
  // rewrite it.
  std::string saved = savedBlobOf(dir);
  {
    TpmAgentRun run(swtpm, dir.str(), server);
    ASSERT_TRUE(provedTimes(server, 3));
  }
  auto second = tpmHelloOf(server, 3);
  ASSERT_TRUE(second && second->device && second->device->ak);
  EXPECT_EQ(second->device->ak->publicKey, first->device->ak->publicKey);
  EXPECT_EQ(second->device->ekPub, first->device->ekPub);
  EXPECT_EQ(savedBlobOf(dir), saved);
  ev = server.events();
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "tpm secret ok"), 3);
  // Both the failure line ("TPM attestation: TPM 0x…") and the "not available" line contain this
  // text, so its absence means neither was logged.
  EXPECT_FALSE(logs.contains("TPM attestation"));
}

TEST_F(TpmAttestationTest, ACredentialForAnotherKeyGivesAProofWithoutSecret) {
  // With this knob the server wraps its credential for some other key. The TPM refuses to open it,
  // and the agent logs the TPM's error code.
  standin::Server server(standin::Knobs{.tpm_credential_other_key = true});
  TpmAgentRun run(swtpm, dir.str(), server);
  ASSERT_TRUE(server.waitEvent("tpm secret missing", 30s));
  // The session goes on: the device key's proof holds.
  EXPECT_TRUE(server.waitEvent("proof ok", 10s));
  EXPECT_TRUE(logs.waitFor("TPM attestation: TPM 0x"));
}

TEST_F(TpmAttestationTest, ADamagedSavedKeyIsReplacedByANewOne) {
  // The first load makes a key and saves it. reset closes that attestation before the file is
  // overwritten below.
  auto firstLoad = tpm::loadAttestation(dir.str(), swtpm.opener());
  ASSERT_TRUE(firstLoad) << firstLoad.error().message;
  tpm::AttestationKey good = (*firstLoad)->attestationKey();
  firstLoad->reset();
  tpm::AttestationKey otherStatement = good;
  otherStatement.creationAttestation.back() ^= 1;  // vouches for other creation data
  tpm::AttestationKey otherSignature = good;
  otherSignature.creationSignature.back() ^= 1;
  tpm::AttestationKey otherPrivate = good;
  // A byte in the middle of the private area is flipped. Flipping any byte of the encrypted
  // private area makes the TPM's integrity check fail when it is loaded.
  otherPrivate.privateArea[otherPrivate.privateArea.size() / 2] ^= 1;  // fails the TPM's integrity check
  std::string whole = tpm::encodeAttestationKey(good);
  const std::pair<const char*, std::string> damages[] = {
      {"cut short", whole.substr(0, whole.size() - 3)},
      {"not a key file", "garbage"},
      {"private area altered", tpm::encodeAttestationKey(otherPrivate)},
      {"statement altered", tpm::encodeAttestationKey(otherStatement)},
      {"signature altered", tpm::encodeAttestationKey(otherSignature)},
  };
  // Each pass writes one damaged file and loads again. The load must still succeed, with a key
  // whose public area differs from the good one, and the file must now hold that new key.
  for (const auto& [what, bytes] : damages) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(platform::writePrivateFile(dir.file(tpm::kAttestationKeyFile), bytes));
    auto loaded = tpm::loadAttestation(dir.str(), swtpm.opener());
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_NE((*loaded)->attestationKey().publicArea, good.publicArea);
    auto kept = tpm::decodeAttestationKey(savedBlobOf(dir));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->publicArea, (*loaded)->attestationKey().publicArea);
  }
}

TEST_F(TpmAttestationTest, AnRsaEndorsementKeyAfterAnEccOneIsTheOneUsed) {
  // 0x81010001 becomes an ECC key; the RSA one moves to 0x81010002.
  ASSERT_EQ(swtpm.tool("tpm2_evictcontrol -C o -c 0x81010001"), 0) << swtpm.toolLog();
  ASSERT_EQ(swtpm.tool("tpm2_createek -G ecc -c 0x81010001"), 0) << swtpm.toolLog();
  ASSERT_EQ(swtpm.tool("tpm2_createek -G rsa -c 0x81010002"), 0) << swtpm.toolLog();
  auto loaded = tpm::loadAttestation(dir.str(), swtpm.opener());
  ASSERT_TRUE(loaded) << loaded.error().message;
  tpm::Attestation& a = **loaded;
  // 0x81010002 is where tpm2_createek placed the RSA key. Choosing it shows the RSA key is picked
  // over the ECC key in the lower handle.
  EXPECT_EQ(a.endorsementKey().handle, 0x81010002u);
  EXPECT_FALSE(a.endorsementKey().certificate.empty());
  Device d;
  a.fill(d);
  auto attested = standin::checkTpmFields(d);
  ASSERT_TRUE(attested) << attested.error().message;
  // A round trip through the server's credential. Only a TPM holding this endorsement key can
  // return the secret.
  auto cred = standin::makeCredential(attested->ekSpki, attested->akName, "sixteen byte key");
  ASSERT_TRUE(cred);
  auto secret = a.open(*cred);
  ASSERT_TRUE(secret) << secret.error().message;
  EXPECT_EQ(*secret, "sixteen byte key");
}

TEST_F(TpmAttestationTest, WithoutAPersistentRsaKeyTheStandardTemplateMakesIt) {
  ASSERT_EQ(swtpm.tool("tpm2_evictcontrol -C o -c 0x81010001"), 0) << swtpm.toolLog();
  // With no persistent RSA key the standard template makes one: the TPM
  // keeps it nowhere, and its certificate is still the one in NV.
  auto loaded = tpm::loadAttestation(dir.str(), swtpm.opener());
  ASSERT_TRUE(loaded) << loaded.error().message;
  // Handle 0 marks a key made from the template for this load, not read from a persistent handle.
  EXPECT_EQ((*loaded)->endorsementKey().handle, 0u);
  Device d;
  (*loaded)->fill(d);
  auto attested = standin::checkTpmFields(d);
  ASSERT_TRUE(attested) << attested.error().message;
  auto cred = standin::makeCredential(attested->ekSpki, attested->akName, "made again each time");
  ASSERT_TRUE(cred);
  auto secret = (*loaded)->open(*cred);
  ASSERT_TRUE(secret) << secret.error().message;
  EXPECT_EQ(*secret, "made again each time");
}

// No TPM answers: the run says so once and its sessions go on without
// attestation; the challenge then carries no credential and the proof no
// secret.
TEST(TpmAttestationNoTpm, TheSessionGoesOnWithoutAttestation) {
  TempDir dir;
  LogCapture logs;
  standin::Server server;
  auto k = SoftwareP256::generate();
  ASSERT_TRUE(k);
  Client client;
  client.signer = k->get();
  client.url = server.url();
  client.tpmDir = dir.str();
  client.loadAttestation = [](const std::string& folder) {
    // Port 1 refuses the connection, so loading fails. The log check below expects that connect
    // error.
    return tpm::loadAttestation(folder, [] { return platform::connectSoftwareTpm(1); });
  };
  CancelToken stop;
  std::thread loop([&] { client.run(stop); });
  bool proved = server.waitEvent("proof ok", 30s);
  stop.cancel();
  loop.join();
  client.waitTasks();
  ASSERT_TRUE(proved);
  EXPECT_TRUE(logs.contains("TPM attestation not available: TPM connect 127.0.0.1:1: "));
  auto hello = server.waitFor([](const Msg& m) { return m.type == "hello"; }, 1s);
  ASSERT_TRUE(hello && hello->device);
  EXPECT_TRUE(hello->device->ekPub.empty());
  EXPECT_FALSE(hello->device->ak);
  auto proof = server.waitFor([](const Msg& m) { return m.type == "proof"; }, 1s);
  ASSERT_TRUE(proof);
  EXPECT_TRUE(proof->secret.empty());
  // rfind with position 0 tests for a prefix. No event may start with "tpm ", so the server ran
  // none of its TPM checks.
  for (auto& e : server.events()) EXPECT_NE(e.rfind("tpm ", 0), 0u) << e;
  // A run without a TPM saves no key file.
  EXPECT_FALSE(platform::readFile(dir.file(tpm::kAttestationKeyFile)));
}

// Reads the whole file in binary. A missing file gives an empty string.
std::string tpmFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Lowercase hex, two digits per byte, high nibble first. For example, 0xA5 gives "a5".
std::string tpmHexText(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) out += {d[c >> 4], d[c & 15]};
  return out;
}

// tpm2_makecredential writes a header, the TPM2B_ID_OBJECT and the
// TPM2B_ENCRYPTED_SECRET.
Credential tpmToolCredential(const std::string& path) {
  std::string f = tpmFileBytes(path);
  tpm::Reader r(f);
  // Only the two header words are skipped. Their values are not checked.
  r.u32();  // magic
  r.u32();  // version
  Credential c;
  c.credential = std::string(r.sized(4096));
  c.secret = std::string(r.sized(4096));
  // done() fails the test when bytes follow the two fields.
  EXPECT_TRUE(r.done());
  return c;
}

TEST_F(TpmAttestationTest, MakeCredentialAgreesWithTpm2Tools) {
  // An endorsement key whose private half the test holds: the seed that
  // tpm2_makecredential drew is read back, and the same seed must give
  // the same credential blob here.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> rsa(EVP_RSA_gen(2048), EVP_PKEY_free);
  ASSERT_TRUE(rsa);
  std::string pem = dir.file("ek.pem");
  FILE* f = std::fopen(pem.c_str(), "w");
  PEM_write_PUBKEY(f, rsa.get());
  std::fclose(f);
  unsigned char* der = nullptr;
  // tpm2_makecredential reads the PEM file, and makeCredential takes the same key as DER
  // SubjectPublicKeyInfo.
  int derLen = i2d_PUBKEY(rsa.get(), &der);
  std::string spki(reinterpret_cast<char*>(der), derLen);
  OPENSSL_free(der);
  // The name of any data will do. Make-credential needs only the name's bytes, and no TPM loads
  // the object.
  std::string name = tpm::objectName("any public area");
  std::string secret = "the secret of the credential";
  std::ofstream(dir.file("secret.bin"), std::ios::binary) << secret;
  std::string cmd = "tpm2_makecredential -T none -u " + pem + " -G rsa -s " + dir.file("secret.bin") + " -n " +
                    tpmHexText(name) + " -o " + dir.file("cred.out");
  // With -T none the tool runs without contacting any TPM.
  ASSERT_EQ(swtpm.tool(cmd), 0) << swtpm.toolLog();
  Credential theirs = tpmToolCredential(dir.file("cred.out"));

  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(rsa.get(), nullptr),
                                                                   EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING);
  EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256());
  static const char kLabel[] = "IDENTITY";
  // sizeof includes the terminating NUL, so the label is the 9 bytes "IDENTITY\0". set0 takes
  // ownership of the label, hence the duplicated copy.
  EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), OPENSSL_memdup(kLabel, sizeof kLabel), sizeof kLabel);
  // 512 bytes is more than a 2048-bit RSA decryption can return. seedLen goes in as the buffer
  // size and comes back as the seed's length.
  std::string seed(512, '\0');
  size_t seedLen = seed.size();
  ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(seed.data()), &seedLen,
                             reinterpret_cast<const unsigned char*>(theirs.secret.data()), theirs.secret.size()),
            1);
  seed.resize(seedLen);
  // With the tool's seed given, makeCredential is deterministic, so its credential blob must match
  // the tool's byte for byte.
  auto ours = standin::makeCredential(spki, name, secret, seed);
  ASSERT_TRUE(ours);
  // Only the credential is compared. The encrypted secret differs anyway, because OAEP padding is
  // random. The comparison is in hex so a mismatch is readable.
  EXPECT_EQ(tpmHexText(ours->credential), tpmHexText(theirs.credential));
}

TEST_F(TpmAttestationTest, TheTpmReleasesTheSecretOfACredentialFromTpm2Tools) {
  auto loaded = tpm::loadAttestation(dir.str(), swtpm.opener());
  ASSERT_TRUE(loaded) << loaded.error().message;
  Device d;
  (*loaded)->fill(d);
  // d2i_PUBKEY moves p forward, so it gets its own pointer rather than ekPub's data.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(d.ekPub.data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ek(d2i_PUBKEY(nullptr, &p, d.ekPub.size()), EVP_PKEY_free);
  ASSERT_TRUE(ek);
  std::string pem = dir.file("ek.pem");
  FILE* f = std::fopen(pem.c_str(), "w");
  PEM_write_PUBKEY(f, ek.get());
  std::fclose(f);
  std::ofstream(dir.file("secret.bin"), std::ios::binary) << "released by the TPM";
  std::string cmd = "tpm2_makecredential -T none -u " + pem + " -G rsa -s " + dir.file("secret.bin") + " -n " +
                    tpmHexText(tpm::objectName(d.ak->publicKey)) + " -o " + dir.file("cred.out");
  ASSERT_EQ(swtpm.tool(cmd), 0) << swtpm.toolLog();
  auto secret = (*loaded)->open(tpmToolCredential(dir.file("cred.out")));
  ASSERT_TRUE(secret) << secret.error().message;
  EXPECT_EQ(*secret, "released by the TPM");
}

}  // namespace
}  // namespace orvik
