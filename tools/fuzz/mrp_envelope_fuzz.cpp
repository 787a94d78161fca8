// Fuzz target of the MRP-K/S API envelope and the answer inside it. The
// first byte picks how far in the bytes reach:
//   0  the whole answer as it came over HTTP;
//   1  encoding parameters, a NUL, then encrypted data, under a valid
//      authentication code, so the parameters' reading, the decryption and
//      the decompression see outside bytes;
//   2  a zlib stream inside a valid envelope (decompression, size bound and
//      the mrpResponse reading behind it).
// Whatever the bytes: no crash, no hang, nothing above the size bound.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "exchange/mrp/mrp_api.h"
#include "exchange/mrp/mrp_envelope.h"

namespace {

constexpr std::size_t kLargest = 1 << 20;

const std::string& key() {
  static const std::string k = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += static_cast<char>(i);
    return s;
  }();
  return k;
}

std::string envelope(std::string_view params, std::string_view data) {
  static const orvik::MRPAPIKeys keys = orvik::mrpAPIKeys(key());
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<mrpEnvelope><encodedBody authentication=\"hmac_sha256\">"
         "<encodingParams><![CDATA[" +
         orvik::base64Encode(params) + "]]></encodingParams><encodedData><![CDATA[" + orvik::base64Encode(data) +
         "]]></encodedData><authCode><![CDATA[" + orvik::base64Encode(orvik::mrpAPIMAC(keys.a, params, data)) +
         "]]></authCode></encodedBody></mrpEnvelope>";
}

void open(std::string_view answer) {
  auto plain = orvik::mrpOpen(key(), answer, kLargest);
  if (!plain) return;
  if (plain->size() > kLargest) std::abort();
  (void)orvik::mrpAPIAnswer(*plain, "EXPFV1", "ORQ0011223344556677");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(bytes), size);
  if (in.empty()) return 0;
  const int mode = static_cast<unsigned char>(in[0]) % 3;
  in.remove_prefix(1);
  if (mode == 0) {
    open(in);
  } else if (mode == 1) {
    size_t nul = in.find('\0');
    std::string_view params = in.substr(0, nul);
    std::string_view data = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
    open(envelope(params, data));
  } else {
    static const std::string varKey(32, '\x42');
    static const orvik::MRPAPIKeys keys = orvik::mrpAPIKeys(key());
    open(envelope(orvik::mrpEncodingParams(varKey), orvik::mrpCTR(keys.e, varKey, in)));
  }
  return 0;
}
