// The TPM commands' bytes and the bounds kept while reading responses.
#include <gtest/gtest.h>

#include "identity/tpm/attestation.h"
#include "identity/tpm/tpm_wire.h"

namespace orvik::tpm {
namespace {

// Builds a byte string from int values. Values of 0x80 and above are cast to char.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(TpmWire, CommandsCarryHandlesSessionsAndParameters) {
  // FlushContext: no sessions, the handle as its parameter.
  Writer flush;
  flush.u32(0x80000001);
  // 0x80 0x01 is the no-sessions tag. The size is 14: a 10-byte header plus the 4-byte handle.
  // 0x0165 is FlushContext's command code.
  EXPECT_EQ(command(kCcFlushContext, {}, {}, flush.bytes()),
            bytes({0x80, 0x01, 0, 0, 0, 0x0E, 0, 0, 0x01, 0x65, 0x80, 0, 0, 0x01}));
  // NV_Read with the empty password: the authorization area is 9 bytes.
  Writer p;
  p.u16(512).u16(0);
  // 35 bytes in all: 10 header, 8 for two handles, 4 for the authorization size, 9 for the
  // password entry and 4 for the parameters. The 9 are a 4-byte handle, an empty 2-byte nonce, 1
  // attribute byte and an empty 2-byte HMAC.
  EXPECT_EQ(command(kCcNvRead, {0x01C00002, 0x01C00002}, {kRsPassword}, p.bytes()),
            bytes({0x80, 0x02, 0, 0, 0, 0x23, 0, 0, 0x01, 0x4E, 0x01, 0xC0, 0, 0x02, 0x01, 0xC0, 0, 0x02, 0, 0, 0,
                   0x09, 0x40, 0, 0, 0x09, 0, 0, 0x01, 0, 0, 0x02, 0, 0, 0}));
  // A policy session's entry has a 16-byte nonce and leaves the session to end.
  std::string two = command(kCcActivateCredential, {1, 2}, {kRsPassword, 0x03000000}, "");
  // No parameters. The policy entry is 25 bytes: handle 4, nonce size 2, nonce 16, attributes 1,
  // HMAC size 2.
  EXPECT_EQ(two.size(), 10u + 8 + 4 + 9 + 4 + 2 + 16 + 1 + 2);
  // Offset 18 is just past the header and both handles, where the authorization area's size is: 9
  // + 25 = 34.
  EXPECT_EQ(two.substr(18, 4), bytes({0, 0, 0, 9 + 4 + 2 + 16 + 1 + 2}));
  // The byte before the last entry's 2-byte HMAC size holds its attributes.
  EXPECT_EQ(two[two.size() - 3], 0);  // continueSession clear
}

TEST(TpmWire, ResponsesAreSplitOnlyWithinTheirBytes) {
  // Size 15, response code 0, one handle 0x80000002, then the single parameter byte 0xAA.
  std::string okNoSessions = bytes({0x80, 0x01, 0, 0, 0, 0x0F, 0, 0, 0, 0, 0x80, 0, 0, 0x02, 0xAA});
  auto r = splitResponse(okNoSessions, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->handles, std::vector<std::uint32_t>{0x80000002});
  EXPECT_EQ(r->params, bytes({0xAA}));
  std::string okSessions = bytes({0x80, 0x02, 0, 0, 0, 0x14, 0, 0, 0, 0, 0, 0, 0, 0x02, 0xBB, 0xCC, 0, 0, 0x01, 0});
  // With sessions, the 4-byte parameterSize (2 here) limits the parameters. The bytes after them
  // are not returned as parameters.
  r = splitResponse(okSessions, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->params, bytes({0xBB, 0xCC}));

  const std::pair<const char*, std::string> bad[] = {
      {"short header", bytes({0x80, 0x01, 0, 0, 0})},
      {"size beyond the bytes", bytes({0x80, 0x01, 0, 0, 0, 0x20, 0, 0, 0, 0})},
      {"size short of the bytes", bytes({0x80, 0x01, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0})},
      {"handle cut off", bytes({0x80, 0x01, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0x80, 0})},
      {"parameter size past the end", bytes({0x80, 0x02, 0, 0, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0x09, 0})},
      {"unknown tag", bytes({0x80, 0x03, 0, 0, 0, 0x0A, 0, 0, 0, 0})},
  };
  for (const auto& [what, resp] : bad) {
    SCOPED_TRACE(what);
    // Only the "handle cut off" response is read as carrying a handle.
    auto got = splitResponse(resp, std::string(what) == "handle cut off" ? 1 : 0);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message.find("malformed"), std::string::npos);
  }
  // A well-formed response with a nonzero code is an error, named by the code in hex.
  auto refused = splitResponse(bytes({0x80, 0x01, 0, 0, 0, 0x0A, 0, 0, 0x09, 0x22}), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "TPM 0x922");
}

// An RSA public area as a TPM gives it back: the attestation key's shape.
std::string rsaPublic(std::size_t modulusBytes, std::size_t keyBits = 0) {
  // Type, name algorithm, attributes, empty policy, no symmetric algorithm, RSASSA with SHA-256,
  // key bits, exponent 0, then the modulus. keyBits 0 means modulusBytes × 8, so 256 bytes gives
  // 2048.
  Writer w;
  w.u16(kAlgRsa).u16(kAlgSha256).u32(0x00050472).sized("").u16(kAlgNull).u16(kAlgRsassa).u16(kAlgSha256);
  w.u16(static_cast<std::uint16_t>(keyBits ? keyBits : modulusBytes * 8)).u32(0).sized(std::string(modulusBytes, '\x5A'));
  return w.bytes();
}

TEST(TpmWire, PublicAreasAreReadWholeAndEveryCutIsRefused) {
  std::string pub = rsaPublic(256);
  auto p = parsePublicArea(pub);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->type, kAlgRsa);
  EXPECT_EQ(p->keyBits, 2048);
  EXPECT_EQ(p->unique, std::string(256, '\x5A'));
  // Every cut, including the empty string, and one extra byte must all be refused.
  for (std::size_t n = 0; n < pub.size(); ++n) EXPECT_FALSE(parsePublicArea(pub.substr(0, n))) << n;
  EXPECT_FALSE(parsePublicArea(pub + "x"));
  // A modulus that disagrees with the key size.
  EXPECT_FALSE(parsePublicArea(rsaPublic(255, 2048)));
}

TEST(TpmWire, SavedKeysRoundTripAndDamageIsRefused) {
  // The fields in order: private area, public area, creation data, creation attestation, creation
  // signature.
  AttestationKey k{"private", rsaPublic(256), "creation data", "attestation", "signature"};
  std::string blob = encodeAttestationKey(k);
  auto back = decodeAttestationKey(blob);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->publicArea, k.publicArea);
  EXPECT_EQ(back->creationSignature, "signature");
  for (std::size_t n = 0; n < blob.size(); ++n) EXPECT_FALSE(decodeAttestationKey(blob.substr(0, n))) << n;
  EXPECT_FALSE(decodeAttestationKey(blob + "x"));
  AttestationKey empty = k;
  empty.creationData.clear();
  // Encoding accepts empty creation data, but decoding refuses it.
  EXPECT_FALSE(decodeAttestationKey(encodeAttestationKey(empty)));
}

TEST(TpmWire, TheEndorsementKeyIsEncodedAsRsaSubjectPublicKeyInfo) {
  auto spki = rsaSubjectPublicKeyInfo(rsaPublic(256));
  ASSERT_TRUE(spki);
  // SEQUENCE { SEQUENCE { rsaEncryption, NULL }, BIT STRING { SEQUENCE {
  // INTEGER n (256 bytes: 0x5A has no top bit), INTEGER 65537 } } }
  EXPECT_EQ(spki->substr(0, 4), bytes({0x30, 0x82, 0x01, 0x21}));
  // 293 = 4 for the outer SEQUENCE header + 0x0121 (289) content bytes. The exponent 0 in the
  // public area is written as 65537, which gives the last five bytes.
  EXPECT_EQ(spki->size(), 293u);
  EXPECT_EQ(spki->substr(spki->size() - 5), bytes({0x02, 0x03, 0x01, 0x00, 0x01}));
  Writer ecc;
  // An ECC public area has no RSA key to encode, so it is refused.
  ecc.u16(kAlgEcc).u16(kAlgSha256).u32(0).sized("").u16(kAlgNull).u16(kAlgNull).u16(3).u16(kAlgNull).sized("x").sized("y");
  EXPECT_FALSE(rsaSubjectPublicKeyInfo(ecc.bytes()));
}

}  // namespace
}  // namespace orvik::tpm
