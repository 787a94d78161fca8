// Random bytes from OpenSSL, for the tests that cross-check against it.
#pragma once

#include <openssl/rand.h>

#include <string>

namespace orvik {

inline std::string randomBytes(size_t n) {
  std::string s(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n));
  return s;
}

}  // namespace orvik
