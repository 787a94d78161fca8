// Standard base64 with padding (RFC 4648 section 4).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvik {

std::string base64Encode(std::string_view bytes);
// Writes the encoding at the end of `out`, with no copy in between.
void appendBase64(std::string& out, std::string_view bytes);
// Strict: padding required, no characters outside the alphabet. Line breaks
// (CR, LF) are skipped as a decoder of JSON bytes is expected to.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace orvik
