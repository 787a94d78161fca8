// The Central European Windows code page (1250), in which Czech and Slovak
// programs write their settings files.
#pragma once

#include <string>
#include <string_view>

namespace orvik::text {

// Windows-1250 bytes as UTF-8. The five bytes the code page leaves unused
// become the C1 controls of the same number, as Windows converts them.
std::string decodeCp1250(std::string_view bytes);
// Whether the bytes are valid UTF-8 throughout.
bool validUtf8(std::string_view bytes);

}  // namespace orvik::text
