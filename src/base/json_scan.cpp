/*
 * Checks that a text is one complete JSON value without building a tree. For a top-level object it
 * also lists the members, each key decoded and each value kept as a slice of the original text.
 * Scanner moves a single position p_ through the text, and top opens the outer object itself. Each
 * member value, and any top value that is not an object, goes to value, which walks nested
 * containers with an explicit stack and stops with TooDeep past the limit. jsonStringText later
 * decodes a literal that the scanner accepted.
 */
#include "base/json_scan.h"

#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace orvik {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Whether any of eight bytes needs a closer look inside a string: not ASCII,
// a control character, a quote or a backslash.
inline bool special(std::uint64_t v) {
  // Flags a word if any byte is 0x80 or more (v's own high bit), below 0x20 (the borrow from
  // subtracting 0x20), or a quote or backslash (a zero byte after the XOR). A flagged word is then
  // taken one byte at a time, so a flag costs only speed.
  auto zeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  return ((v | ((v - kOnes * 0x20) & ~v)) & kHigh) || zeroByte(v ^ (kOnes * '"')) ||
         zeroByte(v ^ (kOnes * '\\'));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at s[i].
bool hex4(std::string_view s, size_t i, unsigned& out) {
  if (i + 4 > s.size()) return false;
  out = 0;
  for (size_t k = 0; k < 4; ++k) {
    int d = hexDigit(s[i + k]);
    if (d < 0) return false;
    out = out * 16 + static_cast<unsigned>(d);
  }
  return true;
}

class Scanner {
 public:
  Scanner(std::string_view t, int maxDepth) : t_(t), maxDepth_(maxDepth) {}

  JsonTop top() {
    JsonTop out;
    ws();
    if (p_ >= t_.size()) return fault(out, JsonFault::Syntax);
    out.kind = t_[p_];
    // Only a top-level object is opened here, so that its members can be recorded. With maxDepth 0
    // the object falls through to value, which refuses it as TooDeep.
    if (out.kind == '{' && maxDepth_ >= 1) {
      ++p_;
      ws();
      if (p_ < t_.size() && t_[p_] == '}') {
        ++p_;
      } else {
        for (;;) {
          size_t ks = p_;
          if (!string()) return fault(out, JsonFault::Syntax);
          JsonMember m;
          std::string storage;
          // Duplicate keys are not merged: each occurrence becomes its own member, in text order.
          m.key = std::string(jsonStringText(t_.substr(ks, p_ - ks), storage));
          ws();
          if (p_ >= t_.size() || t_[p_] != ':') return fault(out, JsonFault::Syntax);
          ++p_;
          ws();
          size_t vs = p_;
          // The member's value sits one level inside the object, so it may nest one level less.
          if (JsonFault f = value(maxDepth_ - 1); f != JsonFault::None) return fault(out, f);
          m.value = t_.substr(vs, p_ - vs);
          out.members.push_back(std::move(m));
          ws();
          if (p_ < t_.size() && t_[p_] == ',') {
            ++p_;
            ws();
            continue;
          }
          if (p_ < t_.size() && t_[p_] == '}') {
            ++p_;
            break;
          }
          return fault(out, JsonFault::Syntax);
        }
      }
    } else if (JsonFault f = value(maxDepth_); f != JsonFault::None) {
      return fault(out, f);
    }
    ws();
    // Anything but white space after the value, such as a second value, is a syntax fault.
    if (p_ != t_.size()) return fault(out, JsonFault::Syntax);
    return out;
  }

 private:
  static JsonTop fault(JsonTop& out, JsonFault f) {
    out.fault = f;
    // A faulty result carries no members, not even those read before the fault.
    out.members.clear();
    return std::move(out);
  }

  void ws() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }

  // One value at p_, nested at most `depth` containers deep; no recursion.
  JsonFault value(int depth) {
    std::vector<char> open;  // '{' or '[' of each container around p_
    for (;;) {
      // A value starts here.
      ws();
      if (p_ >= t_.size()) return JsonFault::Syntax;
      char c = t_[p_];
      bool done = true;
      if (c == '{' || c == '[') {
        // open holds the containers already entered. With depth 1, "[1]" passes, but the inner '['
        // of "[[1]]" gives TooDeep.
        if (static_cast<int>(open.size()) >= depth) return JsonFault::TooDeep;
        ++p_;
        ws();
        char close = c == '{' ? '}' : ']';
        if (p_ < t_.size() && t_[p_] == close) {
          ++p_;
        } else {
          open.push_back(c);
          // An object's first element must be a key and its colon; the next pass of the loop then
          // reads the member's value like any other value.
          if (c == '{' && !memberKey()) return JsonFault::Syntax;
          done = false;
        }
      } else if (c == '"') {
        if (!string()) return JsonFault::Syntax;
      } else if (c == 't' || c == 'f' || c == 'n') {
        std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        if (t_.substr(p_, word.size()) != word) return JsonFault::Syntax;
        p_ += word.size();
      } else if (!number()) {
        return JsonFault::Syntax;
      }
      if (!done) continue;
      // After a value: close containers or go on to the next element.
      for (;;) {
        if (open.empty()) return JsonFault::None;
        ws();
        if (p_ >= t_.size()) return JsonFault::Syntax;
        char d = t_[p_];
        if (d == ',') {
          ++p_;
          // After a comma another element must follow, so "[1,]" fails when ']' is not read as a
          // number.
          if (open.back() == '{' && (ws(), !memberKey())) return JsonFault::Syntax;
          break;
        }
        // The closing bracket must match the innermost open container. Several containers may
        // close in a row before a comma or the end.
        if (d != (open.back() == '{' ? '}' : ']')) return JsonFault::Syntax;
        ++p_;
        open.pop_back();
      }
    }
  }

  // A member's key and its colon, at p_.
  bool memberKey() {
    if (!string()) return false;
    ws();
    if (p_ >= t_.size() || t_[p_] != ':') return false;
    ++p_;
    return true;
  }

  bool string() {
    if (p_ >= t_.size() || t_[p_] != '"') return false;
    ++p_;
    const size_t n = t_.size();
    for (;;) {
      while (p_ + 8 <= n) {
        std::uint64_t v;
        std::memcpy(&v, t_.data() + p_, 8);
        // memcpy allows an unaligned read. On a flagged word, the code below examines only the
        // byte at p_ and then comes back here.
        if (special(v)) break;
        p_ += 8;
      }
      if (p_ >= n) return false;
      unsigned char c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++p_;
      } else {
        char32_t cp;
        size_t len = decodeUtf8(t_, p_, cp);
        if (len == 0) return false;
        p_ += len;
      }
    }
  }

  // An escape at p_; a \u escape of a surrogate must make a pair.
  bool escape() {
    if (p_ + 1 >= t_.size()) return false;
    char e = t_[p_ + 1];
    if (e != 'u') {
      p_ += 2;
      // The test against '\0' is needed because strchr also finds the terminator of its string.
      return std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0';
    }
    unsigned u;
    if (!hex4(t_, p_ + 2, u)) return false;
    p_ += 6;
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u < 0xD800 || u > 0xDBFF) return true;
    unsigned low;
    if (t_.substr(p_, 2) != "\\u" || !hex4(t_, p_ + 2, low) || low < 0xDC00 || low > 0xDFFF) return false;
    p_ += 6;
    return true;
  }

  bool number() {
    const size_t n = t_.size();
    auto digits = [&] {
      size_t s = p_;
      while (p_ < n && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
      return p_ > s;
    };
    if (p_ < n && t_[p_] == '-') ++p_;
    // A leading 0 takes no further digits, so in "01" the number ends after the 0 and the 1 then
    // fails as text after the value.
    if (p_ < n && t_[p_] == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (p_ < n && t_[p_] == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < n && (t_[p_] == 'e' || t_[p_] == 'E')) {
      ++p_;
      if (p_ < n && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  std::string_view t_;
  int maxDepth_;
  size_t p_ = 0;
};

}  // namespace

JsonTop scanJson(std::string_view text, int maxDepth) { return Scanner(text, maxDepth).top(); }

std::string_view jsonStringText(std::string_view literal, std::string& storage) {
  // The literal must include its quotes and must already have been accepted by the scanner,
  // because escapes here are read without checks. Without escapes the result points into literal;
  // otherwise it points into storage, which must outlive it.
  std::string_view inner = literal.substr(1, literal.size() - 2);
  size_t esc = inner.find('\\');
  if (esc == std::string_view::npos) return inner;
  storage.assign(inner.substr(0, esc));
  for (size_t i = esc; i < inner.size();) {
    size_t next = inner.find('\\', i);
    if (next == std::string_view::npos) next = inner.size();
    storage.append(inner.substr(i, next - i));
    i = next;
    if (i >= inner.size()) break;
    char e = inner[i + 1];
    i += 2;
    switch (e) {
      case 'b': storage += '\b'; break;
      case 'f': storage += '\f'; break;
      case 'n': storage += '\n'; break;
      case 'r': storage += '\r'; break;
      case 't': storage += '\t'; break;
      case 'u': {
        unsigned u = 0, low = 0;
        hex4(inner, i, u);
        i += 4;
        char32_t cp = u;
        if (u >= 0xD800 && u <= 0xDBFF) {
          hex4(inner, i + 2, low);
          i += 6;
          cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(storage, cp);
        break;
      }
      default: storage += e; break;  // '"', '\\', '/'
    }
  }
  return storage;
}

}  // namespace orvik
