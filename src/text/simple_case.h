// Case and white space as the programs' interfaces and the service map them:
// the Unicode Character Database's simple case mapping (one character to one,
// the same table in every build) and the White_Space property. Portable: no
// platform library. For comparing names the way Windows does, see
// text/name_case.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace orvik {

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
