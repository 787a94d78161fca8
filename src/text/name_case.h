// Case folding by which names (paths, program and file names) are compared,
// on the platform's own case mapping as the file system uses it, for text
// that may hold bytes that are not UTF-8; and UTF-8 at its edges. For the
// fixed Unicode mapping of the exchange rules, see text/simple_case.h.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace orvik::text {

using orvik::appendUtf8;
using orvik::decodeUtf8;
using orvik::validUtf8;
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
