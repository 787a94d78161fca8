/*
 * Wraps nlohmann::json values behind an untyped pointer: JsonDoc owns one parsed value through its
 * Impl, and JsonRef reads a node of it without owning it. parse refuses overly nested text before
 * the library sees it and reduces library errors to plain sentences; member lookup falls back to
 * ASCII case folding.
 */
#include "calls/json_ref.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json_text.h"

namespace orvik {
namespace {

using json = nlohmann::json;

// Turns a view's pointer back into its library node; the caller must hold a non-null pointer.
const json& node(const void* p) { return *static_cast<const json*>(p); }

// The library's messages begin with "[json.exception.parse_error.101] ":
// the server needs only the sentence.
std::string plainMessage(const std::exception& e) {
  std::string_view m = e.what();
  // Everything up to and including the first "] " is dropped; a message that does not start with [
  // or lacks "] " stays whole.
  if (!m.empty() && m.front() == '[') {
    size_t close = m.find("] ");
    if (close != std::string_view::npos) m.remove_prefix(close + 2);
  }
  return std::string(m);
}

}  // namespace

// Only A to Z are folded and other bytes compare as they are, so "Name" and "nAME" match; sizes
// must agree.
bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

JsonRef::Kind JsonRef::kind() const {
  if (!node_) return Kind::kNull;
  switch (node(node_).type()) {
    case json::value_t::boolean: return Kind::kBool;
    case json::value_t::number_integer: return Kind::kInteger;
    case json::value_t::number_unsigned: return Kind::kUnsigned;
    case json::value_t::number_float: return Kind::kFloat;
    case json::value_t::string: return Kind::kString;
    case json::value_t::array: return Kind::kArray;
    case json::value_t::object: return Kind::kObject;
    // A view with no node, a JSON null and any other library type all read as kNull.
    default: return Kind::kNull;
  }
}

const char* JsonRef::kindName() const {
  switch (kind()) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "a bool";
    case Kind::kInteger:
    case Kind::kUnsigned:
    case Kind::kFloat: return "a number";
    case Kind::kString: return "a string";
    case Kind::kArray: return "a list";
    case Kind::kObject: return "an object";
  }
  return "null";
}

// The library's get throws when the node holds another type, e.g. boolean() on a string.
bool JsonRef::boolean() const { return node(node_).get<bool>(); }
std::int64_t JsonRef::integer() const { return node(node_).get<std::int64_t>(); }
std::uint64_t JsonRef::unsignedInt() const { return node(node_).get<std::uint64_t>(); }
double JsonRef::number() const { return node(node_).get<double>(); }
const std::string& JsonRef::string() const { return node(node_).get_ref<const std::string&>(); }

std::size_t JsonRef::size() const {
  if (!node_) return 0;
  const json& j = node(node_);
  // Scalars and null report 0, so a loop to size() does nothing on them.
  return j.is_array() || j.is_object() ? j.size() : 0;
}

JsonRef JsonRef::at(std::size_t i) const {
  const json& j = node(node_);
  return JsonRef(&j[i]);
}

void JsonRef::members(const std::function<bool(const std::string&, JsonRef)>& f) const {
  if (!node_) return;
  const json& j = node(node_);
  if (!j.is_object()) return;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!f(it.key(), JsonRef(&it.value()))) return;
}

JsonRef JsonRef::member(std::string_view key) const {
  if (!node_) return {};
  const json& j = node(node_);
  if (!j.is_object()) return {};
  // An exact key wins; otherwise the first key in iteration order that matches by ASCII case is
  // used, so "n" finds "N".
  auto exact = j.find(key);
  if (exact != j.end()) return JsonRef(&*exact);
  for (auto it = j.begin(); it != j.end(); ++it)
    if (equalFoldASCII(it.key(), key)) return JsonRef(&it.value());
  return {};
}

struct JsonDoc::Impl {
  json value;
};

JsonDoc::JsonDoc(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, so the header needs no JSON library.
JsonDoc::JsonDoc(JsonDoc&&) noexcept = default;
JsonDoc& JsonDoc::operator=(JsonDoc&&) noexcept = default;
JsonDoc::~JsonDoc() = default;

JsonRef JsonDoc::root() const { return JsonRef(&impl_->value); }

Result<JsonDoc> JsonDoc::parse(std::string_view text, int maxDepth) {
  // Text whose measured depth exceeds maxDepth is refused before the library parses it, with a
  // message naming the limit.
  if (jsonDepth(text, maxDepth) > maxDepth) return fail(fmt("nesting deeper than %d levels", maxDepth));
  auto impl = std::make_unique<Impl>();
  try {
    impl->value = json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    // A parse error becomes a failure that carries only the library's sentence.
    return fail(plainMessage(e));
  }
  return JsonDoc(std::move(impl));
}

}  // namespace orvik
