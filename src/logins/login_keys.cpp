/*
 * Maps products and program paths to login keys, and maps each key to its login file. A key is
 * either a bare product or, for one POHODA or PAMICA installation, the product joined by "@" to a
 * suffix hashed from the program path. loginKeyParts splits either form, loginFile turns it into a
 * file name, and installLoginKey decides which form a product gets from the chosen and found
 * programs.
 */
#include "logins/login_keys.h"

#include "identity/p256.h"
#include "platform/fs.h"
#include "programs/products.h"
#include "text/name_case.h"
#include "text/winpath.h"

namespace orvik::logins {

std::string stormwareProduct(std::string_view path) {
  std::string p = programs::product(path);
  // programs::product returns an empty product for some paths, and such a path counts as POHODA
  // here, so installLoginKey also counts such found paths as POHODA installations.
  if (p.empty()) return programs::kPohoda;
  if (p == programs::kPamica) return p;
  return "";
}

const std::vector<std::string>& loginProducts() {
  static const std::vector<std::string> products{programs::kPohoda, programs::kPamica, programs::kOmega,
                                                 programs::kOlymp,  kKROS,              programs::kFlexi,
                                                 kONIXAPI,          programs::kMRP};
  return products;
}

std::pair<std::string, std::string> loginKeyParts(std::string_view key) {
  size_t at = key.find('@');
  if (at == std::string_view::npos) return {std::string(key), ""};
  return {std::string(key.substr(0, at)), std::string(key.substr(at + 1))};
}

std::string loginFile(std::string_view folder, std::string_view key) {
  auto [product, suffix] = loginKeyParts(key);
  std::string name;
  // An installation key such as "pohoda@" plus 12 hex digits gives "pohoda-<digits>-login.dat". A
  // bare key not listed below, "pohoda" included, falls through to "pohoda-login.dat".
  if (!suffix.empty()) name = product + "-" + suffix + "-login.dat";
  else if (key == programs::kMRP) name = "mrp-login.dat";
  else if (key == kKROS) name = "kros-login.dat";
  else if (key == programs::kFlexi) name = "flexi-login.dat";
  else if (key == programs::kOlymp) name = "olymp-login.dat";
  else if (key == programs::kOmega) name = "omega-login.dat";
  else if (key == programs::kPamica) name = "pamica-login.dat";
  else if (key == kONIXAPI) name = "onix-api-login.dat";
  else name = "pohoda-login.dat";
  return platform::joinPath(folder, name);
}

std::string installSuffix(std::string_view programPath) {
  std::string digest = sha256(text::lower(winpath::clean(programPath)));
  static const char hex[] = "0123456789abcdef";
  std::string out;
  // Six digest bytes, each written as two hex digits with the high nibble first, make the 12
  // characters; a byte 0xA7 adds "a7".
  for (size_t i = 0; i < 6; ++i) {
    auto b = static_cast<unsigned char>(digest[i]);
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string installLoginKey(std::string_view product, std::string_view chosen, const std::vector<std::string>& found) {
  if (product != programs::kPohoda && product != programs::kPamica) return std::string(product);
  std::string installation;
  if (!chosen.empty() && stormwareProduct(chosen) == product) {
    installation = std::string(chosen);
  } else {
    int count = 0;
    for (auto& f : found) {
      if (stormwareProduct(f) != product) continue;
      ++count;
      installation = f;
    }
    // With no chosen program, finding zero matching programs or two or more leaves no single
    // installation to name, so the bare product key is used.
    if (count != 1) return std::string(product);
  }
  return std::string(product) + "@" + installSuffix(installation);
}

}  // namespace orvik::logins
