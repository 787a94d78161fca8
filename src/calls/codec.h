// The JSON form of every argument and result type, chosen by the C++ type:
//
//   integers (int32_t, uint16_t, uint32_t, uint64_t, int64_t, uint8_t, Word)
//                        a number; decoding checks it is an integer in range
//   bool, std::string    true/false, a string
//   Win                  a number (the handle's value)
//   Bytes                base64 with padding; absent is null
//   Image                a PNG file in base64; no image is null
//   ErrorValue           "" for none, else the text, led by the "does not
//                        exist" marker for that kind
//   Time                 RFC 3339 with the zone's offset
//   std::vector<T>       a list
//   std::optional<T>     null when absent, else T's form
//   std::set<uint32_t>   an object {"12": true}; a key with false is no member
//   std::map<K, V>       an object keyed by the integer K in decimal
//   records              an object with every field in order (base/values.h)
//
// Encoding writes compact UTF-8, escaping "<", ">", "&" and replacing invalid
// UTF-8 by U+FFFD. Decoding matches keys without regard to case, ignores
// unknown keys, and leaves a field at its zero value when its key is missing
// or null. Each type also has a "zero" form: what a refused call answers in
// place of a result (null for lists, maps, bytes and images).
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/format.h"
#include "base/json_text.h"
#include "base/result.h"
#include "calls/json_ref.h"
#include "base/values.h"

namespace orvik {

// Declared only. Each supported type gets a specialisation below with static word, encode, decode
// and zero, and a type without one fails Encodable.
template <class T>
struct Codec;  // defined for each encodable type below

// Any type with a static fields() is a record and is handled by the last specialisation, field by
// field.
template <class T>
concept RecordType = requires { T::fields(); };

// Holds exactly for types whose Codec has a word(), which every specialisation here provides.
template <class T>
concept Encodable = requires { Codec<T>::word(); };

// The marker that leads a "does not exist" error's text on the wire.
inline constexpr std::string_view kNotExistMarker{"\0not exist\0", 11};

namespace codec_detail {

// Helpers for the templates below, defined in codec.cpp. The decoders report failures as Status
// and write their out argument only on success.
void appendSigned(std::string& out, std::int64_t v);
void appendUnsigned(std::string& out, std::uint64_t v);
Status decodeSigned(JsonRef j, std::int64_t min, std::int64_t max, std::string_view word, std::int64_t& out);
Status decodeUnsigned(JsonRef j, std::uint64_t max, std::string_view word, std::uint64_t& out);
Status mismatch(std::string_view want, JsonRef got);
Status inField(const Status& st, std::string_view where);
// A decimal object key as an integer of the given range.
Status decodeKey(const std::string& key, std::int64_t min, std::uint64_t max, std::string_view word,
                 std::int64_t& sout, std::uint64_t& uout);

void encodeBytes(std::string& out, const Bytes& b);
Status decodeBytes(JsonRef j, Bytes& b);
Status encodeImage(std::string& out, const Image& im);
Status decodeImage(JsonRef j, Image& im);
void encodeError(std::string& out, const ErrorValue& e);
Status decodeError(JsonRef j, ErrorValue& e);
Status encodeTime(std::string& out, const Time& t);
Status decodeTime(JsonRef j, Time& t);

// Names integer types in messages and type words. Other integral types fall back on signedness and
// size: an 8-byte signed type reads "i64" and any other signed one "int", while unsigned ones read
// "u64" or "u32".
template <class T>
constexpr std::string_view integerWord() {
  if constexpr (std::is_same_v<T, std::int32_t>) return "int";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_signed_v<T>) return sizeof(T) == 8 ? "i64" : "int";
  else return sizeof(T) == 8 ? "u64" : "u32";
}

}  // namespace codec_detail

// Decodes `j` into `v`; null leaves the zero value.
template <class T>
Status decodeValue(JsonRef j, T& v) {
  // Null is handled here for every type, so Codec decoders reached through this path never see it;
  // a null list, map or optional becomes empty and a null number becomes 0.
  if (j.isNull()) {
    v = T{};
    return {};
  }
  return Codec<T>::decode(j, v);
}

template <class T>
Status encodeValue(std::string& out, const T& v) {
  return Codec<T>::encode(out, v);
}

template <class T>
Result<std::string> encodeValue(const T& v) {
  // This form discards any partial output and gives only the error.
  std::string out;
  if (auto st = Codec<T>::encode(out, v); !st) return st.error();
  return out;
}

template <class T>
Result<T> decodeValue(std::string_view text) {
  // Parses the whole text, then decodes its root; both parse errors and decode errors come back as
  // the Result's error.
  auto doc = JsonDoc::parse(text);
  if (!doc) return doc.error();
  T v{};
  if (auto st = decodeValue(doc->root(), v); !st) return st.error();
  return v;
}

template <class T>
std::string zeroValue() {
  // The zero form is what a refused call answers instead of a result; records list every field at
  // that field's own zero.
  std::string out;
  Codec<T>::zero(out);
  return out;
}

template <class T>
std::string typeWord() {
  return Codec<T>::word();
}

// --- integers ----------------------------------------------------------------

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
  static std::string word() { return std::string(codec_detail::integerWord<T>()); }
  static Status encode(std::string& out, T v) {
    if constexpr (std::is_signed_v<T>) codec_detail::appendSigned(out, v);
    else codec_detail::appendUnsigned(out, v);
    return {};
  }
  // Decodes through a 64-bit value checked against T's own limits, so the narrowing cast below
  // cannot wrap: 300 for u8 fails as out of range.
  static Status decode(JsonRef j, T& v) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t x = 0;
      auto st = codec_detail::decodeSigned(j, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                           codec_detail::integerWord<T>(), x);
      if (st) v = static_cast<T>(x);
      return st;
    } else {
      std::uint64_t x = 0;
      auto st = codec_detail::decodeUnsigned(j, std::numeric_limits<T>::max(), codec_detail::integerWord<T>(), x);
      if (st) v = static_cast<T>(x);
      return st;
    }
  }
  static void zero(std::string& out) { out += '0'; }
};

template <>
struct Codec<Win> {
  static std::string word() { return "word"; }
  static Status encode(std::string& out, Win v) {
    codec_detail::appendUnsigned(out, v.h);
    return {};
  }
  static Status decode(JsonRef j, Win& v) {
    // Decoding accepts only unsigned-kind values up to Word's maximum and wraps them in a Win.
    std::uint64_t x = 0;
    auto st = codec_detail::decodeUnsigned(j, std::numeric_limits<Word>::max(), "word", x);
    if (st) v = Win(static_cast<Word>(x));
    return st;
  }
  static void zero(std::string& out) { out += '0'; }
};

// --- bool, text, bytes, image, error, time ----------------------------------------

template <>
struct Codec<bool> {
  static std::string word() { return "bool"; }
  static Status encode(std::string& out, bool v) {
    out += v ? "true" : "false";
    return {};
  }
  static Status decode(JsonRef j, bool& v) {
    // Only JSON true and false are accepted; numbers such as 0 or 1 are a mismatch.
    if (j.kind() != JsonRef::Kind::kBool) return codec_detail::mismatch("bool", j);
    v = j.boolean();
    return {};
  }
  static void zero(std::string& out) { out += "false"; }
};

template <>
struct Codec<std::string> {
  static std::string word() { return "text"; }
  static Status encode(std::string& out, const std::string& v) {
    appendJsonString(out, v);
    return {};
  }
  static Status decode(JsonRef j, std::string& v) {
    // Strings only; numbers are not converted to text.
    if (j.kind() != JsonRef::Kind::kString) return codec_detail::mismatch("text", j);
    v = j.string();
    return {};
  }
  static void zero(std::string& out) { out += "\"\""; }
};

template <>
struct Codec<Bytes> {
  static std::string word() { return "bytes"; }
  static Status encode(std::string& out, const Bytes& v) {
    codec_detail::encodeBytes(out, v);
    return {};
  }
  static Status decode(JsonRef j, Bytes& v) { return codec_detail::decodeBytes(j, v); }
  static void zero(std::string& out) { out += "null"; }
};

template <>
struct Codec<Image> {
  static std::string word() { return "image"; }
  static Status encode(std::string& out, const Image& v) { return codec_detail::encodeImage(out, v); }
  static Status decode(JsonRef j, Image& v) { return codec_detail::decodeImage(j, v); }
  static void zero(std::string& out) { out += "null"; }
};

template <>
struct Codec<ErrorValue> {
  static std::string word() { return "error"; }
  static Status encode(std::string& out, const ErrorValue& v) {
    codec_detail::encodeError(out, v);
    return {};
  }
  static Status decode(JsonRef j, ErrorValue& v) { return codec_detail::decodeError(j, v); }
  static void zero(std::string& out) { out += "\"\""; }
};

template <>
struct Codec<Time> {
  static std::string word() { return "time"; }
  static Status encode(std::string& out, const Time& v) { return codec_detail::encodeTime(out, v); }
  static Status decode(JsonRef j, Time& v) { return codec_detail::decodeTime(j, v); }
  // The zero time is midnight UTC of year 1, not the Unix epoch.
  static void zero(std::string& out) { out += "\"0001-01-01T00:00:00Z\""; }
};

// --- lists, optional values, sets, dictionaries -----------------------------------

template <class T>
struct Codec<std::vector<T>> {
  static std::string word() { return "list of " + Codec<T>::word(); }
  static Status encode(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      if (auto st = Codec<T>::encode(out, v[i]); !st) return st;
    }
    out += ']';
    return {};
  }
  static Status decode(JsonRef j, std::vector<T>& v) {
    // Clears and sizes the vector first, then decodes each element in place. A failure stops at
    // that element, leaves the later elements at T{}, and names the element by index, as "[3]".
    if (j.kind() != JsonRef::Kind::kArray) return codec_detail::mismatch(word(), j);
    v.clear();
    size_t n = j.size();
    v.resize(n);
    for (size_t i = 0; i < n; ++i)
      if (auto st = decodeValue(j.at(i), v[i]); !st) return codec_detail::inField(st, fmt("[%d]", i));
    return {};
  }
  static void zero(std::string& out) { out += "null"; }
};

template <class T>
struct Codec<std::optional<T>> {
  // An optional shares its value's word. It reaches decode only for non-null JSON, since
  // decodeValue maps null to an empty optional first.
  static std::string word() { return Codec<T>::word(); }
  static Status encode(std::string& out, const std::optional<T>& v) {
    if (!v) {
      out += "null";
      return {};
    }
    return Codec<T>::encode(out, *v);
  }
  static Status decode(JsonRef j, std::optional<T>& v) {
    // Decoding into a local first leaves v unchanged when the value is bad.
    T x{};
    if (auto st = Codec<T>::decode(j, x); !st) return st;
    v = std::move(x);
    return {};
  }
  static void zero(std::string& out) { out += "null"; }
};

template <class K>
  requires(std::is_integral_v<K> && !std::is_same_v<K, bool>)
struct Codec<std::set<K>> {
  static std::string word() { return "set of " + Codec<K>::word(); }
  static Status encode(std::string& out, const std::set<K>& v) {
    out += '{';
    bool first = true;
    // std::set iterates in ascending order, so keys come out sorted; integer encoding never fails,
    // which is why its Status is dropped.
    for (K k : v) {
      if (!first) out += ',';
      first = false;
      out += '"';
      (void)Codec<K>::encode(out, k);
      out += "\":true";
    }
    out += '}';
    return {};
  }
  static Status decode(JsonRef j, std::set<K>& v) {
    if (j.kind() != JsonRef::Kind::kObject) return codec_detail::mismatch(word(), j);
    v.clear();
    Status result;
    // Each key must be a decimal in K's range and each value a bool, with null counting as false.
    // A false value adds nothing, so {"12":true,"7":false} gives {12}. The first bad member sets
    // result and the callback answers false.
    j.members([&](const std::string& key, JsonRef value) {
      std::int64_t s = 0;
      std::uint64_t u = 0;
      auto st = codec_detail::decodeKey(key, std::numeric_limits<K>::min(), std::numeric_limits<K>::max(),
                                        codec_detail::integerWord<K>(), s, u);
      bool member = false;
      if (st) st = decodeValue(value, member);
      if (!st) {
        result = codec_detail::inField(st, key);
        return false;
      }
      // Signed keys come from s and unsigned keys from u, matching which of the two decodeKey
      // filled.
      if (member) v.insert(std::is_signed_v<K> ? static_cast<K>(s) : static_cast<K>(u));
      return true;
    });
    return result;
  }
  static void zero(std::string& out) { out += "null"; }
};

template <class K, class V>
  requires(std::is_integral_v<K> && !std::is_same_v<K, bool>)
struct Codec<std::map<K, V>> {
  static std::string word() { return "dictionary " + Codec<K>::word() + " to " + Codec<V>::word(); }
  static Status encode(std::string& out, const std::map<K, V>& v) {
    out += '{';
    bool first = true;
    for (auto& [k, val] : v) {
      if (!first) out += ',';
      first = false;
      out += '"';
      (void)Codec<K>::encode(out, k);
      out += "\":";
      // A value whose encoding fails is named by its key in decimal.
      if (auto st = Codec<V>::encode(out, val); !st) return codec_detail::inField(st, std::to_string(k));
    }
    out += '}';
    return {};
  }
  static Status decode(JsonRef j, std::map<K, V>& v) {
    if (j.kind() != JsonRef::Kind::kObject) return codec_detail::mismatch(word(), j);
    v.clear();
    Status result;
    j.members([&](const std::string& key, JsonRef value) {
      std::int64_t s = 0;
      std::uint64_t u = 0;
      auto st = codec_detail::decodeKey(key, std::numeric_limits<K>::min(), std::numeric_limits<K>::max(),
                                        codec_detail::integerWord<K>(), s, u);
      V x{};
      if (st) st = decodeValue(value, x);
      if (!st) {
        result = codec_detail::inField(st, key);
        return false;
      }
      // A key repeated in the JSON, or spelled differently such as "07" and "7", lands on one
      // entry, and the value decoded last wins.
      v[std::is_signed_v<K> ? static_cast<K>(s) : static_cast<K>(u)] = std::move(x);
      return true;
    });
    return result;
  }
  static void zero(std::string& out) { out += "null"; }
};

// --- records --------------------------------------------------------------------

template <RecordType T>
struct Codec<T> {
  static std::string word() {
    // A record may name itself with a static kRecord; otherwise its word is "record".
    if constexpr (requires { T::kRecord; }) return T::kRecord;
    else return "record";
  }
  static Status encode(std::string& out, const T& v) {
    out += '{';
    Status result;
    bool first = true;
    // fields() gives a tuple of descriptors, each with a key and a member pointer; the fold visits
    // them in tuple order.
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fld) {
            // After the first failing field the rest are skipped and the Status names that field;
            // out keeps what was written so far.
            if (!result) return;
            if (!first) out += ',';
            first = false;
            appendJsonString(out, fld.key);
            out += ':';
            if (auto st = encodeValue(out, v.*(fld.member)); !st) result = codec_detail::inField(st, fld.key);
          };
          (one(f), ...);
        },
        T::fields());
    out += '}';
    return result;
  }
  static Status decode(JsonRef j, T& v) {
    if (j.kind() != JsonRef::Kind::kObject) return codec_detail::mismatch(word(), j);
    // Resetting v first keeps fields whose key is missing at their zero value; unknown keys match
    // no field and are ignored.
    v = T{};
    Status result;
    j.members([&](const std::string& key, JsonRef value) {
      // Exact keys first, then without regard to case, like the server's decoder.
      bool matched = false;
      auto tryField = [&](const auto& fld, bool exact) {
        if (matched || !result) return;
        if (exact ? key != fld.key : !equalFoldASCII(key, fld.key)) return;
        matched = true;
        if (auto st = decodeValue(value, v.*(fld.member)); !st) result = codec_detail::inField(st, fld.key);
      };
      // Every field is tried for an exact match before any is tried without case, so key "NAME"
      // goes to a field keyed "NAME" even if a field "name" comes first; matched stops the search
      // at the first hit in either pass.
      std::apply([&](const auto&... f) { (tryField(f, true), ...); }, T::fields());
      std::apply([&](const auto&... f) { (tryField(f, false), ...); }, T::fields());
      // A decode failure sets result and the callback answers false.
      return static_cast<bool>(result);
    });
    return result;
  }
  static void zero(std::string& out) {
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fld) {
            using M = std::remove_cvref_t<decltype(std::declval<T&>().*(fld.member))>;
            if (!first) out += ',';
            first = false;
            appendJsonString(out, fld.key);
            out += ':';
            Codec<M>::zero(out);
          };
          (one(f), ...);
        },
        T::fields());
    out += '}';
  }
};

}  // namespace orvik
