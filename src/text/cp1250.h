// The Central European Windows code page (1250), in which Czech and Slovak
// programs write their settings files and MRP-K/S its documents, both ways as
// one fixed table, so the conversion is the same on every build.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/utf8.h"

namespace orvik {

// Strict forms, which never guess: a byte the code page leaves undefined, or
// a character it has no form for, is an error rather than a replacement.
// Windows-1250 bytes to UTF-8.
Result<std::string> cp1250Decode(std::string_view bytes);
// UTF-8 to Windows-1250 bytes; fails on the first character without a form.
Result<std::string> cp1250Encode(std::string_view text);
bool cp1250Encodable(std::string_view text);

namespace text {

// Windows-1250 bytes as UTF-8, as Windows converts them: the five bytes the
// code page leaves unused become the C1 controls of the same number.
std::string decodeCp1250(std::string_view bytes);
using orvik::validUtf8;

}  // namespace text
}  // namespace orvik
