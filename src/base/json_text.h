// JSON text helpers that keep nlohmann/json out of widely included headers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

// Appends `s` as a JSON string: quotes, backslashes and controls escaped, "<",
// ">", "&", U+2028 and U+2029 written as \u escapes so the text is safe inside
// HTML, and every invalid UTF-8 byte replaced by U+FFFD.
void appendJsonString(std::string& out, std::string_view s);
std::string jsonString(std::string_view s);

// Deepest nesting of arrays and objects in a JSON text (strings skipped).
// Stops counting once `limit` is passed, so the scan stays linear.
int jsonDepth(std::string_view text, int limit);

// Writes one JSON object member by member into `out`, in the order called;
// the closing brace comes when the writer goes. A member whose value is
// empty, zero or false is left out unless `always` is given.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~JsonObjectWriter() { out_ += '}'; }
  JsonObjectWriter(const JsonObjectWriter&) = delete;
  JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;

  // Starts a member and gives the text to write its value into.
  std::string& key(std::string_view k);
  void text(std::string_view k, std::string_view v, bool always = false);
  // Bytes as standard base64.
  void bytes(std::string_view k, std::string_view v, bool always = false);
  void integer(std::string_view k, std::int64_t v, bool always = false);
  void boolean(std::string_view k, bool v);
  void texts(std::string_view k, const std::vector<std::string>& v);
  // A JSON value written as it stands.
  void raw(std::string_view k, std::string_view v);

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace orvik
