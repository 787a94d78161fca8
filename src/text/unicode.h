// UTF-8 at the edges of the Unicode helpers, and case folding of text that
// may hold bytes that are not UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace orvik::text {

// Decodes one UTF-8 sequence at s[i]; gives its length, or 0 when it is not
// valid UTF-8 (overlong forms and surrogates included).
size_t decodeUtf8(std::string_view s, size_t i, char32_t& c);
void appendUtf8(std::string& out, char32_t c);
// Invalid bytes become U+FFFD.
std::u32string toUtf32(std::string_view s);
std::string toUtf8(std::u32string_view s);

// Unicode lower case, except that no letter outside ASCII becomes an ASCII
// one (the Kelvin sign stays); bytes that are not UTF-8 stay as they are, so two
// different byte strings never fold together through a replacement mark.
std::string lower(std::string_view s);
// Equal without regard to case.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace orvik::text
