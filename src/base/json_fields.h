// Typed reads of JSON members for the records that cross the wire. Include
// only from .cpp files: it brings nlohmann/json with it.
//
// Every reader leaves its field as it was for a JSON null, and throws
// JsonFieldError for a value of the wrong type; the record's decoder turns
// that into its error value.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/base64.h"

namespace orvik::jsonfields {

using json = nlohmann::json;

struct JsonFieldError {
  std::string what;
};

// Keys match without regard to (ASCII) case.
inline bool keyIs(std::string_view k, std::string_view name) { return equalFoldAscii(k, name); }

[[noreturn]] inline void typeError(std::string_view key, std::string_view want) {
  throw JsonFieldError{"cannot decode " + std::string(key) + " as " + std::string(want)};
}

inline void readText(const json& v, std::string_view key, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) typeError(key, "text");
  out = v.get<std::string>();
}

// Standard base64 with padding.
inline void readBytes(const json& v, std::string_view key, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) typeError(key, "bytes");
  auto b = base64Decode(v.get_ref<const std::string&>());
  if (!b) typeError(key, "base64 bytes");
  out = std::move(*b);
}

inline void readBool(const json& v, std::string_view key, bool& out) {
  if (v.is_null()) return;
  if (!v.is_boolean()) typeError(key, "true/false");
  out = v.get<bool>();
}

// A whole number within the signed 64-bit range; "1.0" and "1e3" are not.
inline void readInt(const json& v, std::string_view key, std::int64_t& out) {
  if (v.is_null()) return;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) typeError(key, "64-bit integer");
    out = static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
  } else {
    typeError(key, "integer");
  }
}

inline void readTexts(const json& v, std::string_view key, std::vector<std::string>& out) {
  if (v.is_null()) return;
  if (!v.is_array()) typeError(key, "list of texts");
  out.clear();
  for (auto& e : v) {
    std::string s;
    readText(e, key, s);
    out.push_back(std::move(s));
  }
}

template <class F>
void eachMember(const json& v, std::string_view key, F&& f) {
  if (!v.is_object()) typeError(key, "record");
  for (auto it = v.begin(); it != v.end(); ++it) f(it.key(), it.value());
}

}  // namespace orvik::jsonfields
