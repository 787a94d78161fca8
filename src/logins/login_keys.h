// The names under which logins are kept and the files that hold them.
//
// A login key is a product key ("pohoda", "pamica", "omega", "olymp"),
// "kros", "flexi", "onixapi" or "mrp"; for one POHODA or PAMICA installation
// it is the product, "@" and 12 lower-case hex digits (the installation
// suffix), so that several installations on one computer keep their own
// logins.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::logins {

inline constexpr char kKROS[] = "kros";
inline constexpr char kONIXAPI[] = "onixapi";
// "pohoda", "pamica", "omega", "olymp", "flexi" and "mrp" are the product keys
// of programs/products.h.

// The products whose "login" messages go out, in their order ("mrp" last).
const std::vector<std::string>& loginProducts();

// The key split at its first "@": (product, suffix); the suffix is empty when
// there is none.
std::pair<std::string, std::string> loginKeyParts(std::string_view key);
// The POHODA/PAMICA product of a program path: "pohoda" when `product`
// names none (no program chosen too), "pamica" for PAMICA; "" for the rest.
std::string stormwareProduct(std::string_view path);
// The full path of the key's login file in `folder`.
std::string loginFile(std::string_view folder, std::string_view key);
// 12 lower-case hex digits: the first 6 bytes of the SHA-256 of the program
// path cleaned lexically and lower-cased.
std::string installSuffix(std::string_view programPath);
// The login key of `product` for the chosen program `chosen` and the programs
// found: POHODA and PAMICA get the key of one installation when it can be
// named (the chosen one, else the only one found), otherwise the product.
std::string installLoginKey(std::string_view product, std::string_view chosen, const std::vector<std::string>& found);

}  // namespace orvik::logins
