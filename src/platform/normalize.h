// Unicode normalisation and case mapping of valid text (code points, no
// surrogates). NormalizeString and LCMapStringEx on Windows, utf8proc on host;
// both builds pass one table of cases.
#pragma once

#include <string>
#include <string_view>

namespace orvik::platform {

std::u32string normalizeNFD(std::u32string_view s);
std::u32string normalizeNFC(std::u32string_view s);
// Simple lower-case mapping, code point by code point.
std::u32string lowerText(std::u32string_view s);
// General category Mn: the marks that decomposition splits off letters.
bool nonspacingMark(char32_t c);

}  // namespace orvik::platform
