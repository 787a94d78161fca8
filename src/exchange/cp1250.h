// The Windows-1250 code page (Central European) both ways, as a fixed table,
// so that the conversion is the same on every build and never guesses: a
// byte the code page leaves undefined, or a character it has no form for, is
// an error rather than a replacement.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvik {

// Windows-1250 bytes to UTF-8.
Result<std::string> cp1250Decode(std::string_view bytes);
// UTF-8 to Windows-1250 bytes; fails on the first character without a form.
Result<std::string> cp1250Encode(std::string_view text);
bool cp1250Encodable(std::string_view text);

}  // namespace orvik
