// Small Unicode text helpers shared by the exchange rules: UTF-8 decoding,
// simple case mapping, Unicode white space. Portable: no platform library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvik {

// Decodes one UTF-8 sequence at s[i] (i < s.size()); gives its length and the
// character, or 0 for a byte that does not start a valid, shortest sequence
// of a scalar value.
size_t utf8Decode(std::string_view s, size_t i, char32_t& cp);
void utf8Append(std::string& out, char32_t cp);
bool validUtf8(std::string_view s);

// Unicode simple case mapping of one character.
char32_t simpleLower(char32_t c);
char32_t simpleUpper(char32_t c);

// Whole-text case mapping, character by character; a byte that is not UTF-8
// becomes U+FFFD, as the other end of the wire maps it.
std::string lowerText(std::string_view s);
std::string upperText(std::string_view s);

// White space in the Unicode sense (the White_Space property).
bool isUnicodeSpace(char32_t c);
std::string_view trimSpace(std::string_view s);
// Splits on runs of Unicode white space; no empty words.
std::vector<std::string> splitFields(std::string_view s);

}  // namespace orvik
