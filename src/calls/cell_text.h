// The texts database cells are turned into, so that numbers, money amounts
// and dates read the same whatever the database driver gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvik {

// Runs of white space holding a line break become one space; ends trimmed.
std::string textValue(std::string_view s);
// The shortest plain decimal that reads back to x after rounding it to 7
// (bits 32) or 15 (bits 64) significant digits.
std::string floatValue(double x, int bits);
// A currency amount in ten-thousandths.
std::string currencyValue(std::int64_t v);
// A DECIMAL: (hi * 2^64 + lo) / 10^scale, negative when `negative`.
std::string decimalValue(std::uint32_t hi, std::uint64_t lo, int scale, bool negative);
// v / 10^scale in plain decimal, trailing zeros of the fraction dropped.
std::string scaledValue(std::int64_t v, int scale);
// The same for a magnitude given as decimal digits.
std::string scaledDigits(std::string digits, int scale, bool negative);
// An OLE automation date as "31.12.2025 14:05", or "31.12.2025" at midnight.
std::string dateValue(double x);

}  // namespace orvik
