// JSON text helpers that keep nlohmann/json out of widely included headers.
#pragma once

#include <string>
#include <string_view>

namespace orvik {

// Appends `s` as a JSON string: quotes, backslashes and controls escaped, "<",
// ">", "&", U+2028 and U+2029 written as \u escapes so the text is safe inside
// HTML, and every invalid UTF-8 byte replaced by U+FFFD.
void appendJsonString(std::string& out, std::string_view s);
std::string jsonString(std::string_view s);

// Deepest nesting of arrays and objects in a JSON text (strings skipped).
// Stops counting once `limit` is passed, so the scan stays linear.
int jsonDepth(std::string_view text, int limit);

}  // namespace orvik
