/*
 * Turns database cell values into fixed texts that do not depend on the process locale or on the
 * driver. Text cells have their line-breaking white-space runs folded to one space and their ends
 * trimmed of ASCII and multi-byte Unicode white space. Floats are rounded to the precision of
 * their width and printed as the shortest plain decimal. Scaled integers, currency amounts and
 * 96-bit decimals all pass through scaledDigits, which places the point and drops trailing
 * fraction zeros. OLE dates become day.month.year text through a day-number to civil-date
 * conversion.
 */
#include "calls/cell_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvik {
namespace {

// The ASCII white-space set used when folding runs; vertical tab is not in it, though spaceAt
// treats it as space when trimming.
bool regexSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The length of a Unicode white-space character at s[i], 0 if none.
size_t spaceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Tab, line feed, vertical tab, form feed and carriage return are the bytes 9 to 13.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // The remaining cases compare whole UTF-8 sequences; compare clamps its count to the bytes left,
  // so a sequence cut off by the end of s never matches.
  auto is = [&](std::string_view seq) { return s.compare(i, seq.size(), seq) == 0; };
  if (is("\xC2\x85") || is("\xC2\xA0")) return 2;
  if (is("\xE1\x9A\x80") || is("\xE2\x80\xA8") || is("\xE2\x80\xA9") || is("\xE2\x80\xAF") ||
      is("\xE2\x81\x9F") || is("\xE3\x80\x80"))
    return 3;
  // The bounds check keeps s[i + 2] inside the view before the third byte is range-tested.
  if (i + 2 < s.size() && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    unsigned char d = static_cast<unsigned char>(s[i + 2]);
    if (d >= 0x80 && d <= 0x8A) return 3;  // U+2000 to U+200A
  }
  return 0;
}

// Trims from the front by whole white-space characters, then from the back one UTF-8 character at
// a time, stopping at the first character that is not space; the back scan never passes b, so an
// all-space string ends empty.
std::string trimCellSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n = spaceAt(s, b);
    if (!n) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    // Step back over one character and test it.
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // A character counts as space only if spaceAt's length covers it exactly: for a trailing
    // three-byte space, start is e - 3 and spaceAt returns 3; for a lone ASCII byte, start is e -
    // 1 and the length is 1.
    size_t n = spaceAt(s, start);
    if (n != e - start) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

// Shortest plain decimal of a value of the given width that reads back.
template <class F>
std::string shortestPlain(F v) {
  // NaN and infinities get fixed names before to_chars is reached.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[512];
  // Fixed format with no precision gives the fewest digits that read back to the same value of
  // type F, with no exponent; 512 bytes hold the longest double written this way.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "NaN";
  return std::string(buf, r.ptr);
}

// Divides the 96-bit magnitude held in three 32-bit limbs by 10 and gives
// the remainder.
unsigned divmod10(std::uint32_t limb[3]) {
  // rem stays below 10, so shifting it up 32 bits and adding the next limb fits in 64 bits; limbs
  // run most significant first.
  std::uint64_t rem = 0;
  for (int i = 0; i < 3; ++i) {
    std::uint64_t cur = (rem << 32) | limb[i];
    limb[i] = static_cast<std::uint32_t>(cur / 10);
    rem = cur % 10;
  }
  return static_cast<unsigned>(rem);
}

}  // namespace

std::string textValue(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (!regexSpace(s[i])) {
      out += s[i++];
      continue;
    }
    size_t j = i;
    bool lineBreak = false;
    // Scans the whole run of white space. A run holding any carriage return or line feed becomes
    // one space, and one without keeps its bytes, so "a \t b" stays as it is while "a \r\n b"
    // gives "a b".
    while (j < s.size() && regexSpace(s[j])) {
      if (s[j] == '\r' || s[j] == '\n') lineBreak = true;
      ++j;
    }
    if (lineBreak) out += ' ';
    else out.append(s.substr(i, j - i));
    i = j;
  }
  // Trimming runs last, on the folded text, and also strips Unicode spaces that folding leaves
  // alone.
  return trimCellSpace(out);
}

std::string floatValue(double x, int bits) {
  // Locale-free conversions both ways: the agent's locale never changes a
  // cell's text.
  char buf[64];
  // Infinities and NaN skip rounding and take shortestPlain's fixed names.
  if (!std::isfinite(x)) return shortestPlain(x);
  if (bits == 32) {
    // Scientific with precision 6 keeps 7 significant digits, and 14 keeps 15. For 0.1f widened to
    // 0.10000000149..., the text is 1.000000e-01, which reads back as float 0.1 and prints as 0.1.
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(x), std::chars_format::scientific, 6);
    float back = 0;
    std::from_chars(buf, r.ptr, back);
    return shortestPlain(back);
  }
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
  double back = 0;
  std::from_chars(buf, r.ptr, back);
  return shortestPlain(back);
}

// Currency amounts are ten-thousandths, so -12345 gives "-1.2345" and 50000 gives "5".
std::string currencyValue(std::int64_t v) { return scaledValue(v, 4); }

std::string scaledValue(std::int64_t v, int scale) {
  // Negating in unsigned arithmetic also gives the magnitude of INT64_MIN, which plain signed
  // negation would overflow.
  std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  return scaledDigits(std::to_string(mag), scale, v < 0);
}

std::string decimalValue(std::uint32_t hi, std::uint64_t lo, int scale, bool negative) {
  // Limbs run most significant first: hi, then the high and low halves of lo.
  std::uint32_t limb[3] = {hi, static_cast<std::uint32_t>(lo >> 32), static_cast<std::uint32_t>(lo)};
  std::string digits;
  // Each division yields the lowest remaining digit, so the digits come out reversed; the do-while
  // gives "0" for a zero magnitude.
  do {
    digits += static_cast<char>('0' + divmod10(limb));
  } while (limb[0] || limb[1] || limb[2]);
  return scaledDigits(std::string(digits.rbegin(), digits.rend()), scale, negative);
}

std::string scaledDigits(std::string digits, int scale, bool negative) {
  // Leading zeros are dropped and an all-zero string becomes "0"; the zero flag then keeps a
  // negative zero from printing as "-0".
  size_t nz = digits.find_first_not_of('0');
  digits = nz == std::string::npos ? "0" : digits.substr(nz);
  bool zero = digits == "0";
  if (scale > 0) {
    size_t sc = static_cast<size_t>(scale);
    // Pads so at least one digit precedes the point: with scale 4, "5" becomes "00005" and then
    // "0.0005", while "50000" gives "5.0000" and then "5". A scale of 0 or less leaves the integer
    // digits unchanged.
    if (digits.size() <= sc) digits.insert(0, sc + 1 - digits.size(), '0');
    digits.insert(digits.size() - sc, ".");
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  if (negative && !zero) digits.insert(0, "-");
  return digits;
}

std::string dateValue(double x) {
  // OLE dates run from year 100 to 9999; anything else is not a date that a
  // database holds, and is shown as the number it is.
  if (!std::isfinite(x) || x < -657435.0 || x > 2958466.0) return floatValue(x, 64);
  // days truncates toward zero and the time of day is the absolute fraction. So -0.25 is day 0 at
  // 06:00, printed 30.12.1899 06:00, and 45657.5 gives Unix day 20088 and 43200 seconds, printed
  // 31.12.2024 12:00.
  double whole = std::trunc(x);
  auto days = static_cast<std::int64_t>(whole);
  auto secs = static_cast<std::int64_t>(std::round(86400.0 * std::fabs(x - whole)));
  // 30 December 1899 is day -25569 of the Unix calendar.
  std::int64_t total = (days - 25569) * 86400 + secs;
  // Rounding can make secs 86400; dividing total carries that into the next day, and the sign fix
  // keeps rem in 0..86399 for days before 1970.
  std::int64_t day = total / 86400;
  std::int64_t rem = total % 86400;
  if (rem < 0) {
    rem += 86400;
    --day;
  }
  // Civil date of a day number (proleptic Gregorian).
  std::int64_t z = day + 719468;
  // Day numbers are shifted to start at 0000-03-01 and split into 400-year eras of 146097 days.
  // Each year begins in March so the leap day falls last, which is why months 1 and 2 then move to
  // the next civil year.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[48];
  // The format is chosen by secs, not rem; seconds of the minute are never printed.
  if (secs == 0) {
    std::snprintf(buf, sizeof buf, "%02u.%02u.%04lld", d, m, static_cast<long long>(y));
  } else {
    std::snprintf(buf, sizeof buf, "%02u.%02u.%04lld %02d:%02d", d, m, static_cast<long long>(y),
                  static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60));
  }
  return buf;
}

}  // namespace orvik
