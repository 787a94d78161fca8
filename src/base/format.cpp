/*
 * Builds log and refusal texts from a pattern and a list of borrowed argument values. formatArgs
 * walks the pattern, reads each directive's flags, width and verb, and takes the next argument.
 * Integers under %d, %x, %X or %v go to intText, and texts under %x or %X become hex bytes.
 * Everything else goes to valueText, which uses quote for %q.
 */
#include "base/format.h"

#include "base/utf8.h"

#include <cinttypes>
#include <cstdio>

namespace orvik {
namespace {

// Characters a reader cannot see: controls, spaces other than the ASCII one,
// format characters and separators.
bool invisible(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0xA0) || cp == 0xAD ||
         (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
         (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB);
}

void appendHex(std::string& out, const char* form, unsigned long v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, form, v);
  out += buf;
}

// A negative value keeps its sign apart, and its magnitude is 0 minus the unsigned cast, so
// INT64_MIN prints without overflow; %x of -255 gives "-ff".
std::string intText(const FmtArg::Value& v, char verb, bool alt, int width, bool zero) {
  bool neg = false;
  std::uint64_t mag = 0;
  if (auto* i = std::get_if<std::int64_t>(&v)) {
    neg = *i < 0;
    mag = neg ? 0 - static_cast<std::uint64_t>(*i) : static_cast<std::uint64_t>(*i);
  } else if (auto* u = std::get_if<std::uint64_t>(&v)) {
    mag = *u;
  }
  std::string digits;
  if (verb == 'd') {
    digits = std::to_string(mag);
  } else {
    const char* set = verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    do { digits.insert(digits.begin(), set[mag % 16]); mag /= 16; } while (mag);
  }
  std::string prefix = neg ? "-" : "";
  if (alt && verb != 'd') prefix += "0x";
  // Width counts the sign and "0x". %#06x of 255 gives "0x00ff", with zeros after the prefix,
  // while without the zero flag the spaces go before it: "  0xff".
  int pad = width - static_cast<int>(prefix.size() + digits.size());
  if (pad > 0) {
    if (zero) digits.insert(0, static_cast<size_t>(pad), '0');
    else prefix.insert(0, static_cast<size_t>(pad), ' ');
  }
  return prefix + digits;
}

// Reached for every pairing that intText and the hex-byte path do not take, so %s of an integer
// prints decimal and %x of a bool prints "true".
std::string valueText(const FmtArg::Value& v, char verb) {
  struct Visitor {
    char verb;
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(std::string_view s) const { return verb == 'q' ? quote(s) : std::string(s); }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(std::uint64_t u) const { return std::to_string(u); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(double d) const {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%g", d);
      return buf;
    }
    std::string operator()(const std::vector<std::string>* list) const {
      const std::vector<std::string>& l = *list;
      std::string out = "[";
      for (size_t i = 0; i < l.size(); ++i) {
        if (i) out += ' ';
        out += verb == 'q' ? quote(l[i]) : l[i];
      }
      return out + "]";
    }
    std::string operator()(const Error* e) const { return verb == 'q' ? quote(e->message) : e->message; }
  };
  return std::visit(Visitor{verb}, v);
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    // A byte that starts no valid UTF-8 sequence is written as \x with two hex digits, and the
    // walk moves on by that one byte only.
    size_t n = decodeUtf8(s, i, cp);
    if (n == 0) {
      appendHex(out, "\\x%02x", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (!invisible(cp)) out.append(s.substr(i, n));
        else if (cp < 0x80) appendHex(out, "\\x%02x", cp);
        else appendHex(out, "\\u%04x", cp);
    }
    i += n;
  }
  return out + "\"";
}

std::string formatArgs(std::string_view p, std::initializer_list<FmtArg> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%') { out += p[i]; continue; }
    if (i + 1 < p.size() && p[i + 1] == '%') { out += '%'; ++i; continue; }
    size_t j = i + 1;
    bool alt = false, zero = false;
    // Any run of '#' and '0' flags comes before the width, so %04X reads as the zero flag followed
    // by width 4.
    for (; j < p.size() && (p[j] == '#' || p[j] == '0'); ++j) (p[j] == '#' ? alt : zero) = true;
    int width = 0;
    for (; j < p.size() && p[j] >= '0' && p[j] <= '9'; ++j) width = width * 10 + (p[j] - '0');
    // A pattern that ends inside a directive, such as a trailing "%" or "%04", is copied as it
    // stands.
    if (j >= p.size()) { out.append(p.substr(i)); break; }
    char verb = p[j];
    i = j;
    // Once the arguments are used up, each directive becomes text such as %!d(MISSING); arguments
    // left over at the end are ignored.
    if (next == args.end()) { out += "%!"; out += verb; out += "(MISSING)"; continue; }
    const FmtArg::Value& v = (next++)->value();
    bool isInt = std::holds_alternative<std::int64_t>(v) || std::holds_alternative<std::uint64_t>(v);
    if (isInt && (verb == 'd' || verb == 'x' || verb == 'X' || verb == 'v')) {
      out += intText(v, verb == 'v' ? 'd' : verb, alt, width, zero);
    } else if ((verb == 'x' || verb == 'X') && std::holds_alternative<std::string_view>(v)) {
      // %x of a text gives two hex digits per byte, so "AB" becomes "4142".
      for (unsigned char c : std::get<std::string_view>(v)) appendHex(out, verb == 'x' ? "%02x" : "%02X", c);
    } else {
      out += valueText(v, verb);
    }
  }
  return out;
}

}  // namespace orvik
