/*
 * Holds the non-template halves of the JSON codec: integer writing, range-checked integer reading,
 * error-path prefixes, object-key parsing, and the wire forms of bytes, images, error values and
 * times. The templates in codec.h call these helpers and name the field or index where a failure
 * occurred through inField. Times are written as RFC 3339 text in their own zone offset, by
 * converting Unix seconds to a civil date, and are read back by the reverse day count. Both
 * conversions share the March-based 400-year era arithmetic, and failures come back as Status
 * values.
 */
#include "calls/codec.h"

#include <cmath>
#include <cstdio>

#include "base/base64.h"
#include "calls/png.h"

namespace orvik::codec_detail {
namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Moves January and February to the end of the previous year so leap days fall last; 719468 is
  // the day count from 0000-03-01 to 1970-01-01, so daysFromCivil(1970, 1, 1) is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Inverse of daysFromCivil. y is corrected only after the month is known, since months 1 and 2
  // were counted in the year before.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Rounds toward negative infinity: floorDiv(-1, 86400) is -1, where plain division gives 0.
// encodeTime needs this so a moment before 1970 falls on the previous day with non-negative
// seconds.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Bounds are checked first, so a short string fails instead of reading past its end; on failure
// out may hold a partial value, which callers discard.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

std::string numberText(JsonRef j) {
  char buf[64];
  // Seventeen significant digits show any double exactly as it was read, so range errors name the
  // number the caller sent.
  std::snprintf(buf, sizeof buf, "%.17g", j.number());
  return buf;
}

}  // namespace

void appendSigned(std::string& out, std::int64_t v) {
  char buf[24];
  // 24 bytes hold the 20 characters of the longest 64-bit value together with its sign.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void appendUnsigned(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

Status mismatch(std::string_view want, JsonRef got) {
  return fail(fmt("want %s, got %s", want, got.kindName()));
}

// Prefixes where to the message and keeps the not-exist flag. Nesting builds paths outward, so a
// bad field inside the third list item reads "[2]: name: " followed by the inner message.
Status inField(const Status& st, std::string_view where) {
  if (st) return st;
  return fail(Error(std::string(where) + ": " + st.error().message, st.error().not_exist));
}

// Values of unsigned kind are checked against max only. Every float-kind value is refused: whole
// numbers past about 9.2e18 are reported as out of range and the rest as not integers.
Status decodeSigned(JsonRef j, std::int64_t min, std::int64_t max, std::string_view word, std::int64_t& out) {
  switch (j.kind()) {
    case JsonRef::Kind::kInteger: {
      std::int64_t v = j.integer();
      if (v < min || v > max) return fail(fmt("%d is out of range for %s", v, word));
      out = v;
      return {};
    }
    case JsonRef::Kind::kUnsigned: {
      std::uint64_t v = j.unsignedInt();
      if (v > static_cast<std::uint64_t>(max)) return fail(fmt("%d is out of range for %s", v, word));
      out = static_cast<std::int64_t>(v);
      return {};
    }
    case JsonRef::Kind::kFloat: {
      double x = j.number();
      if (std::isfinite(x) && std::trunc(x) == x && std::fabs(x) >= 9.2e18)
        return fail(fmt("%s is out of range for %s", numberText(j), word));
      return fail(fmt("%s is not an integer", numberText(j)));
    }
    default: return mismatch(word, j);
  }
}

// Only the unsigned kind is accepted. Integer-kind values are always refused as out of range, and
// floats are refused as in decodeSigned, with 1.8e19 as the bound.
Status decodeUnsigned(JsonRef j, std::uint64_t max, std::string_view word, std::uint64_t& out) {
  switch (j.kind()) {
    case JsonRef::Kind::kInteger: return fail(fmt("%d is out of range for %s", j.integer(), word));
    case JsonRef::Kind::kUnsigned: {
      std::uint64_t v = j.unsignedInt();
      if (v > max) return fail(fmt("%d is out of range for %s", v, word));
      out = v;
      return {};
    }
    case JsonRef::Kind::kFloat: {
      double x = j.number();
      if (std::isfinite(x) && std::trunc(x) == x && std::fabs(x) >= 1.8e19)
        return fail(fmt("%s is out of range for %s", numberText(j), word));
      return fail(fmt("%s is not an integer", numberText(j)));
    }
    default: return mismatch(word, j);
  }
}

Status decodeKey(const std::string& key, std::int64_t min, std::uint64_t max, std::string_view word,
                 std::int64_t& sout, std::uint64_t& uout) {
  const char* b = key.data();
  const char* e = key.data() + key.size();
  // A negative min selects signed parsing. The whole key must parse, so "-1" for u32 fails as not
  // a decimal and "300" for u8 fails as out of range.
  if (min < 0) {
    std::int64_t v = 0;
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e || key.empty() || key[0] == '+')
      return fail(fmt("key %q is not a decimal %s", key, word));
    // max is compared only for positive v, so a u64-sized max never meets a negative value in an
    // unsigned comparison.
    if (v < min || (v > 0 && static_cast<std::uint64_t>(v) > max))
      return fail(fmt("key %s is out of range for %s", key, word));
    sout = v;
  } else {
    std::uint64_t v = 0;
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e || key.empty()) return fail(fmt("key %q is not a decimal %s", key, word));
    if (v > max) return fail(fmt("key %s is out of range for %s", key, word));
    uout = v;
  }
  return {};
}

// --- bytes and pictures --------------------------------------------------------------

void encodeBytes(std::string& out, const Bytes& b) {
  // Absent bytes write null, while present bytes, even empty ones, write a quoted string, so the
  // two stay apart on the wire.
  if (!b.present()) {
    out += "null";
    return;
  }
  out += '"';
  out += base64Encode(*b.data);
  out += '"';
}

Status decodeBytes(JsonRef j, Bytes& b) {
  // Null never reaches here, since decodeValue turns it into the zero value first; any other
  // non-string is a mismatch.
  if (j.kind() != JsonRef::Kind::kString) return mismatch("bytes", j);
  auto raw = base64Decode(j.string());
  if (!raw) return fail("bytes: not standard base64 with padding");
  b = Bytes(std::move(*raw));
  return {};
}

Status encodeImage(std::string& out, const Image& im) {
  if (im.empty()) {
    out += "null";
    return {};
  }
  // PNG encoding can fail; its error is passed on before anything is written to out.
  auto png = encodePNG(im);
  if (!png) return png.error();
  out += '"';
  out += base64Encode(*png);
  out += '"';
  return {};
}

Status decodeImage(JsonRef j, Image& im) {
  Bytes b;
  if (auto st = decodeBytes(j, b); !st) return st;
  // An empty string decodes to no image, the same as null.
  if (b.value().empty()) {
    im = Image{};
    return {};
  }
  auto decoded = decodePNG(b.value());
  if (!decoded) return decoded.error();
  im = std::move(*decoded);
  return {};
}

// --- errors -------------------------------------------------------------------------

void encodeError(std::string& out, const ErrorValue& e) {
  // No error writes an empty string. A not-exist error carries the marker before its text so
  // decodeError can restore the flag.
  if (!e) {
    out += "\"\"";
    return;
  }
  if (e->not_exist) appendJsonString(out, std::string(kNotExistMarker) + e->message);
  else appendJsonString(out, e->message);
}

Status decodeError(JsonRef j, ErrorValue& e) {
  if (j.kind() != JsonRef::Kind::kString) return mismatch("error", j);
  const std::string& s = j.string();
  // The marker is stripped when it leads the text, giving back the not-exist flag with the plain
  // message.
  if (s.empty()) e.reset();
  else if (s.compare(0, kNotExistMarker.size(), kNotExistMarker) == 0)
    e = Error(s.substr(kNotExistMarker.size()), true);
  else
    e = Error(s);
  return {};
}

// --- times --------------------------------------------------------------------------

Status encodeTime(std::string& out, const Time& t) {
  // nanos outside 0..999999999 would not fit the nine-digit fraction.
  if (t.nanos < 0 || t.nanos > 999999999) return fail("time: nanoseconds out of range");
  // The date and clock fields are those of the zone, not UTC: 23:30 UTC with offset 3600 prints
  // 00:30 of the next day, with +01:00.
  std::int64_t local = t.unixSeconds + t.offsetSeconds;
  std::int64_t days = floorDiv(local, 86400);
  std::int64_t secs = local - days * 86400;
  std::int64_t y;
  unsigned mo, d;
  civilFromDays(days, y, mo, d);
  // RFC 3339 years have four digits.
  if (y < 0 || y > 9999) return fail("time: year outside of range [0,9999]");
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "\"%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(y), mo, d,
                        static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  out.append(buf, static_cast<size_t>(n));
  if (t.nanos) {
    char frac[16];
    // The fraction is written with nine digits and trailing zeros dropped, so 120000000 ns gives
    // ".12".
    std::snprintf(frac, sizeof frac, ".%09d", t.nanos);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  if (t.offsetSeconds == 0) {
    out += "Z\"";
  } else {
    // The offset is written in whole minutes; -19800 seconds gives -330 minutes and "-05:30".
    int off = t.offsetSeconds / 60;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d\"", sign, off / 60, off % 60);
    out.append(buf, static_cast<size_t>(n));
  }
  return {};
}

Status decodeTime(JsonRef j, Time& t) {
  if (j.kind() != JsonRef::Kind::kString) return mismatch("time", j);
  std::string_view s = j.string();
  int y, mo, d, h, mi, se;
  auto bad = [&] { return fail(fmt("time %q is not in RFC 3339 form", s)); };
  // Fixed positions YYYY-MM-DDTHH:MM:SS with an upper-case T; at least 20 characters are required
  // because a zone marker must follow.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
      s[16] != ':' || !digits(s, 17, 2, se))
    return bad();
  // Each field is range-checked on its own; second 60 is refused.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return bad();
  size_t i = 19;
  std::int32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    // The first fraction digit is worth 100000000 ns, so ".5" is 500000000; from one to nine
    // digits are allowed.
    std::int32_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start || i - start > 9) return bad();
  }
  std::int32_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    // The offset must be ±HH:MM with hours up to 23; the check on i + 3 keeps s[i + 3] inside the
    // string.
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return bad();
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  // Nothing may follow the zone.
  if (i != s.size()) return bad();
  std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // Subtracting the offset gives UTC, so 01:00:00+01:00 is midnight UTC of the same day. The
  // offset is also kept so that encodeTime writes the same zone back.
  t.unixSeconds = days * 86400 + h * 3600 + mi * 60 + se - offset;
  t.nanos = nanos;
  t.offsetSeconds = offset;
  return {};
}

}  // namespace orvik::codec_detail
