// Fuzz target of the readers of TPM responses. The first byte picks:
//   0  a TPM that answers every command of the attestation with the next
//      piece of the input (each piece a 16-bit length, then its bytes): the
//      endorsement key's listing and certificate, the attestation key's
//      creation and loading and one credential activation all read them;
//   1  every response reader over the rest as parameter bytes, and the
//      response framing over it as a whole response;
//   2  the saved attestation key ("ak.blob") and the creation statement.
// Whatever the bytes: no crash, no read past a buffer, no hang.
#include <cstdint>
#include <string>
#include <string_view>

#include "identity/tpm/attestation.h"
#include "identity/tpm/tpm_wire.h"

namespace {

using namespace orvik;

class ScriptedTpm final : public platform::TpmTransport {
 public:
  explicit ScriptedTpm(std::string_view script) : r_(script) {}
  Result<std::string> submit(std::string_view) override {
    std::string_view piece = r_.sized(0xFFFF);
    if (!r_.ok()) return fail("the script ended");
    return std::string(piece);
  }

 private:
  tpm::Reader r_;
};

void hostileTpm(std::string_view script) {
  // A folder that cannot exist: the attestation key is never kept.
  auto a = tpm::loadAttestation("/nonexistent/orvik-fuzz\\nowhere", [script] {
    return Result<std::unique_ptr<platform::TpmTransport>>(std::make_unique<ScriptedTpm>(script));
  });
  if (!a) return;
  Device d;
  (*a)->fill(d);
  (void)(*a)->open(Credential{"credential", "secret"});
}

void everyReader(std::string_view b) {
  for (std::size_t handles = 0; handles < 3; ++handles) (void)tpm::splitResponse(b, handles);
  (void)tpm::parsePublicArea(b);
  (void)tpm::parseHandleList(b);
  (void)tpm::parseReadPublic(b);
  (void)tpm::parseNvReadPublic(b);
  (void)tpm::parseNvRead(b);
  (void)tpm::parseCreate(b, true);
  (void)tpm::parseCreate(b, false);
  (void)tpm::parseCertifyCreation(b);
  (void)tpm::parseActivateCredential(b);
  (void)tpm::rsaSubjectPublicKeyInfo(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      hostileTpm(in);
      break;
    case 1:
      everyReader(in);
      break;
    default:
      if (auto k = tpm::decodeAttestationKey(in)) (void)tpm::parseCreationAttest(k->creationAttestation);
      (void)tpm::parseCreationAttest(in);
      break;
  }
  return 0;
}
