// UTF-8, one character at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvik {

// Decodes one UTF-8 sequence at s[i] (i < s.size()); gives its length and the
// character, or 0 for a byte that does not start a valid, shortest sequence
// of a scalar value (overlong forms and surrogates included).
size_t decodeUtf8(std::string_view s, size_t i, char32_t& c);
void appendUtf8(std::string& out, char32_t c);
// Appends a character as one UTF-16 unit or a surrogate pair.
void appendUtf16(std::u16string& out, char32_t c);
// UTF-16 units of a UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::u16string utf16Units(std::string_view utf8);
// Whether the bytes are valid UTF-8 throughout.
bool validUtf8(std::string_view s);

}  // namespace orvik
