/*
 * Writes JSON text rather than parsing it. appendJsonString escapes any byte string into a quoted
 * JSON string, and JsonObjectWriter builds one object on top of it by appending straight into the
 * caller's string. jsonDepth measures nesting by counting brackets outside strings.
 */
#include "base/json_text.h"

#include "base/base64.h"
#include "base/utf8.h"

namespace orvik {

// Bytes below 0x80 are handled one at a time. Longer sequences go through decodeUtf8 so that whole
// characters are copied intact.
void appendJsonString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&':
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t cp;
    size_t n = decodeUtf8(s, i, cp);
    // A byte that starts no valid sequence becomes the three bytes of U+FFFD and only that byte is
    // skipped, so each stray continuation byte after it is replaced too.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // Of the multibyte characters only these two are escaped; every other valid sequence is copied
    // byte for byte.
    if (cp == 0x2028) out += "\\u2028";
    else if (cp == 0x2029) out += "\\u2029";
    else out.append(s.substr(i, n));
    i += n;
  }
  out += '"';
}

std::string jsonString(std::string_view s) {
  std::string out;
  // The output is at least the two quotes plus one byte per input byte.
  out.reserve(s.size() + 2);
  appendJsonString(out, s);
  return out;
}

int jsonDepth(std::string_view t, int limit) {
  int depth = 0, deepest = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    // Skips a string so brackets inside it are not counted; a backslash skips the byte after it,
    // so \" does not end the string.
    if (c == '"') {
      for (++i; i < t.size() && t[i] != '"'; ++i)
        if (t[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      // Returns as soon as the limit is passed, so "[[[" with limit 2 gives 3.
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The comma goes before every member but the first. The caller must write the value into the
// returned string before the next key.
std::string& JsonObjectWriter::key(std::string_view k) {
  if (!first_) out_ += ',';
  first_ = false;
  appendJsonString(out_, k);
  out_ += ':';
  return out_;
}

void JsonObjectWriter::text(std::string_view k, std::string_view v, bool always) {
  // An empty value is left out unless always is set.
  if (v.empty() && !always) return;
  appendJsonString(key(k), v);
}

void JsonObjectWriter::bytes(std::string_view k, std::string_view v, bool always) {
  if (v.empty() && !always) return;
  std::string& o = key(k);
  o += '"';
  appendBase64(o, v);
  o += '"';
}

void JsonObjectWriter::integer(std::string_view k, std::int64_t v, bool always) {
  if (v == 0 && !always) return;
  key(k) += std::to_string(v);
}

void JsonObjectWriter::boolean(std::string_view k, bool v) {
  // False is never written; only true adds a member.
  if (v) key(k) += "true";
}

void JsonObjectWriter::texts(std::string_view k, const std::vector<std::string>& v) {
  if (v.empty()) return;
  std::string& o = key(k);
  o += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) o += ',';
    appendJsonString(o, v[i]);
  }
  o += ']';
}

void JsonObjectWriter::raw(std::string_view k, std::string_view v) {
  if (!v.empty()) key(k) += v;
}

}  // namespace orvik
