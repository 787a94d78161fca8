// Message formatting with the verbs our log lines and refusal texts use:
// %s %v %q %d %x %X %#x, with optional zero padding and width (%04X), and %%.
// %v of an absent error is "<nil>"; %q quotes a text with backslash escapes,
// or a list of texts as ["a" "b"].
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/result.h"

namespace orvik {

// One argument of `fmt`. It only refers to the caller's value, which lives
// until the call returns, so that passing texts copies nothing and the
// argument list needs no destructor.
class FmtArg {
 public:
  using Value = std::variant<std::monostate, std::string_view, std::int64_t, std::uint64_t, bool,
                             double, const std::vector<std::string>*, const Error*>;

  FmtArg(std::nullptr_t) {}
  FmtArg(const std::string& s) : v_(std::string_view(s)) {}
  FmtArg(std::string_view s) : v_(s) {}
  FmtArg(const char* s) : v_(std::string_view(s ? s : "")) {}
  FmtArg(bool b) : v_(b) {}
  FmtArg(double d) : v_(d) {}
  FmtArg(const std::vector<std::string>& l) : v_(&l) {}
  FmtArg(const Error& e) : v_(&e) {}
  FmtArg(const std::optional<Error>& e) {
    if (e) v_ = &*e;
  }
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  FmtArg(I i) {
    if constexpr (std::is_signed_v<I>) v_ = static_cast<std::int64_t>(i);
    else v_ = static_cast<std::uint64_t>(i);
  }

  const Value& value() const { return v_; }

 private:
  Value v_;
};

std::string formatArgs(std::string_view pattern, std::initializer_list<FmtArg> args);

template <class... A>
std::string fmt(std::string_view pattern, const A&... args) {
  return formatArgs(pattern, {FmtArg(args)...});
}

// A text in double quotes with backslash escapes for quotes, backslashes,
// control and invisible characters and bytes that are not UTF-8.
std::string quote(std::string_view s);

}  // namespace orvik
