// Stand-in for the data protection API on Linux: see data_protection.h.
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdint>

#include "platform/data_protection.h"

namespace orvik::platform {
namespace {

// The marker holds a trailing NUL, so its length of 10 is given explicitly.
constexpr std::string_view kMarker("orvik-dp1\0", 10);
constexpr size_t kUidSize = 4, kCheckSize = SHA256_DIGEST_LENGTH;
// Layout: marker (10), uid (4), SHA-256 (32), then the clear bytes, giving a 46-byte header.
constexpr size_t kHeader = kMarker.size() + kUidSize + kCheckSize;

std::string uidBytes() {
  std::uint32_t uid = static_cast<std::uint32_t>(::getuid());
  std::string out;
  // Little-endian in four bytes whatever the host's byte order.
  for (size_t i = 0; i < kUidSize; ++i) out += static_cast<char>((uid >> (8 * i)) & 0xFF);
  return out;
}

// The digest covers marker, owner and data, so a changed uid or byte fails unprotect.
std::string check(std::string_view owner, std::string_view data) {
  std::string all(kMarker);
  all.append(owner);
  all.append(data);
  unsigned char d[kCheckSize];
  SHA256(reinterpret_cast<const unsigned char*>(all.data()), all.size(), d);
  return std::string(reinterpret_cast<const char*>(d), kCheckSize);
}

}  // namespace

Result<std::string> protect(std::string_view clear) {
  std::string owner = uidBytes();
  std::string out(kMarker);
  out += owner;
  out += check(owner, clear);
  out.append(clear);
  return out;
}

Result<std::string> unprotect(std::string_view in) {
  // An empty clear text still passes as exactly 46 bytes.
  if (in.size() < kHeader || in.substr(0, kMarker.size()) != kMarker)
    return fail("unprotect: not protected data");
  std::string_view owner = in.substr(kMarker.size(), kUidSize);
  std::string_view sum = in.substr(kMarker.size() + kUidSize, kCheckSize);
  std::string_view data = in.substr(kHeader);
  // Owner is checked before the sum, so another user's blob is reported as such, not as damaged.
  if (owner != uidBytes()) return fail("unprotect: the data was protected for another user");
  if (sum != check(owner, data)) return fail("unprotect: the data is damaged");
  return std::string(data);
}

}  // namespace orvik::platform
