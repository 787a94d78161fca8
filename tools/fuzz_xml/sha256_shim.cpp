// The one identity helper the exchange rules use, for the stand-alone fuzz
// build that leaves out the device-key code.
#include <gcrypt.h>

#include <string>
#include <string_view>

namespace orvik {

std::string sha256(std::string_view data) {
  static const bool ready = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
  std::string out(32, '\0');
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.data(), data.size());
  return out;
}

}  // namespace orvik
