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
// Equal as Windows compares file names without regard to case: each UTF-16
// unit mapped to upper case on its own, so letters that only lower-case
// alike (the Ohm sign and omega, the Angstrom sign and a-ring) stay apart.
// CompareStringOrdinal with ignore-case on Windows; on host the simple
// upper-case mapping of each unit that stays a single unit.
bool equalIgnoreCaseOrdinal(std::u16string_view a, std::u16string_view b);
// General category Mn: the marks that decomposition splits off letters.
bool nonspacingMark(char32_t c);

}  // namespace orvik::platform
