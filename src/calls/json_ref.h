// A read-only view of one value inside a parsed JSON document, so that the
// typed decoders can live in headers without pulling the JSON library in.
// The document owns the values; a view must not outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvik {

class JsonRef {
 public:
  enum class Kind { kNull, kBool, kInteger, kUnsigned, kFloat, kString, kArray, kObject };

  JsonRef() = default;
  explicit JsonRef(const void* node) : node_(node) {}

  Kind kind() const;
  bool isNull() const { return kind() == Kind::kNull; }
  // "null", "a bool", "a number", "a string", "a list", "an object".
  const char* kindName() const;

  bool boolean() const;               // kBool
  std::int64_t integer() const;       // kInteger (negative numbers)
  std::uint64_t unsignedInt() const;  // kUnsigned (numbers from 0 up)
  double number() const;              // kFloat
  const std::string& string() const;  // kString

  // Lists and objects.
  std::size_t size() const;
  JsonRef at(std::size_t i) const;  // lists
  // Objects: each member in key order; stops early when `f` answers false.
  void members(const std::function<bool(const std::string& key, JsonRef value)>& f) const;
  // The member whose key matches `key` without regard to ASCII case (an exact
  // match wins); a null view when there is none.
  JsonRef member(std::string_view key) const;
  bool valid() const { return node_ != nullptr; }

 private:
  const void* node_ = nullptr;
};

// A parsed JSON text. Parsing and destruction need no stack in proportion to
// the nesting; texts nested deeper than `maxDepth` are refused before parsing.
class JsonDoc {
 public:
  static constexpr int kMaxDepth = 10000;
  static Result<JsonDoc> parse(std::string_view text, int maxDepth = kMaxDepth);

  JsonDoc(JsonDoc&&) noexcept;
  JsonDoc& operator=(JsonDoc&&) noexcept;
  ~JsonDoc();
  JsonRef root() const;

 private:
  struct Impl;
  explicit JsonDoc(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ASCII case-insensitive equality, the way JSON keys meet field names.
bool equalFoldASCII(std::string_view a, std::string_view b);

}  // namespace orvik
