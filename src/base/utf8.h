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
// Whether the bytes are valid UTF-8 throughout.
bool validUtf8(std::string_view s);

}  // namespace orvik
