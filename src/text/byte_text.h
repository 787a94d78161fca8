// Texts read out of other processes' memory as raw bytes: zero-ended UTF-16
// and zero-ended ANSI in the Central European code page.
#pragma once

#include <string>
#include <string_view>

namespace orvik::text {

// UTF-16 units as UTF-8; a surrogate without its partner becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view units);
// The bytes as little-endian UTF-16 units (an odd last byte ignored), up to
// the first zero unit.
std::string utf16z(std::string_view bytes);
// The bytes up to the first zero byte as Windows-1250, whatever the
// system's own code page.
std::string ansi(std::string_view bytes);

}  // namespace orvik::text
