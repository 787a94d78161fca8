/*
 * Turns entries into tab-separated journal lines and back. formatLine writes a UTC time, six
 * cleaned text fields and a duration. parseLine and parseJournal accept only lines of exactly
 * eight fields with a readable time, a digit duration, a kind and a known outcome. Times convert
 * through a day count from 1970 with floor division, so moments before 1970 still get a proper
 * date, and civilTime and civilMs expose the same conversion. The remaining functions derive the
 * short words a job line may carry from an error text and strip queries from URL paths.
 */
#include "journal/journal_line.h"

#include <array>
#include <charconv>

namespace orvik::journal {
namespace {

constexpr size_t kFieldCount = 8;
constexpr size_t kFieldMax = 400;  // bytes of one field

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t daysOfDate(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysOfDate: dateOfDays(0) gives back 1970, 1, 1.
void dateOfDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

void appendDigits(std::string& out, std::int64_t v, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  // Zero-pads to width digits; a width of 1 adds no padding.
  for (int pad = width - static_cast<int>(end - buf); pad > 0; --pad) out += '0';
  out.append(buf, end);
}

void appendTime(std::string& out, std::int64_t ms) {
  // Floor division: ms = -1 gives secs -1 and milli 999, then days -1 and sod 86399, which formats
  // as 1969-12-31T23:59:59.999Z.
  std::int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  std::int64_t milli = ms - secs * 1000;
  std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  std::int64_t sod = secs - days * 86400;
  std::int64_t y;
  unsigned m, d;
  dateOfDays(days, y, m, d);
  appendDigits(out, y, 4);
  out += '-';
  appendDigits(out, m, 2);
  out += '-';
  appendDigits(out, d, 2);
  out += 'T';
  appendDigits(out, sod / 3600, 2);
  out += ':';
  appendDigits(out, sod / 60 % 60, 2);
  out += ':';
  appendDigits(out, sod % 60, 2);
  out += '.';
  appendDigits(out, milli, 3);
  out += 'Z';
}

std::optional<std::int64_t> digitsValue(std::string_view s) {
  // Up to 18 digits cannot overflow int64. Signs, spaces and empty text are refused.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ"
std::optional<std::int64_t> readTime(std::string_view s) {
  // Only the exact 24-character form that appendTime writes is read.
  if (s.size() != 24 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
      s[19] != '.' || s[23] != 'Z')
    return std::nullopt;
  auto y = digitsValue(s.substr(0, 4)), mo = digitsValue(s.substr(5, 2)), d = digitsValue(s.substr(8, 2));
  auto h = digitsValue(s.substr(11, 2)), mi = digitsValue(s.substr(14, 2)), se = digitsValue(s.substr(17, 2));
  auto ms = digitsValue(s.substr(20, 3));
  if (!y || !mo || !d || !h || !mi || !se || !ms) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  std::int64_t days = daysOfDate(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
  // "1970-01-01T00:00:01.500Z" reads as 1500.
  return ((days * 86400 + *h * 3600 + *mi * 60 + *se) * 1000) + *ms;
}

// Cut to `max` bytes without splitting a UTF-8 sequence.
size_t cutAt(std::string_view s, size_t max) {
  if (s.size() <= max) return s.size();
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

void appendField(std::string& out, std::string_view s) {
  size_t n = cutAt(s, kFieldMax);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Tabs and line feeds become spaces too, so no field can add a field or end the line early.
    out += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
  }
}

bool knownOutcome(std::string_view o) { return o == kRan || o == kRefused || o == kFailed; }

}  // namespace

CivilTime civilTime(std::int64_t ms) {
  std::int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  std::int64_t sod = secs - days * 86400;
  CivilTime t;
  dateOfDays(days, t.year, t.month, t.day);
  t.hour = static_cast<unsigned>(sod / 3600);
  t.minute = static_cast<unsigned>(sod / 60 % 60);
  t.second = static_cast<unsigned>(sod % 60);
  t.milli = static_cast<unsigned>(ms - secs * 1000);
  return t;
}

std::int64_t civilMs(const CivilTime& t) {
  // The inverse of civilTime, through the same day count.
  return (daysOfDate(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second) * 1000 + t.milli;
}

std::string formatLine(const Entry& e) {
  std::string out;
  out.reserve(64 + e.name.size() + e.target.size() + e.detail.size());
  appendTime(out, e.atMs);
  // This order must match the one parseLine reads back as fields 1 to 6.
  for (const std::string* f : {&e.kind, &e.program, &e.name, &e.target, &e.outcome, &e.detail}) {
    out += '\t';
    appendField(out, *f);
  }
  out += '\t';
  // A negative duration is written as 0, since parseLine accepts digits only.
  appendDigits(out, e.micros < 0 ? 0 : e.micros, 1);
  out += '\n';
  return out;
}

std::optional<Entry> parseLine(std::string_view line) {
  std::array<std::string_view, kFieldCount> f;
  size_t n = 0;
  while (true) {
    size_t tab = line.find('\t');
    // Checked before storing, so a ninth field fails the line; fewer than eight fail at the count
    // check below.
    if (n == kFieldCount) return std::nullopt;
    f[n++] = line.substr(0, tab);
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  if (n != kFieldCount) return std::nullopt;
  auto at = readTime(f[0]);
  auto micros = digitsValue(f[7]);
  // Program, operation, target and detail may be empty; the kind may not.
  if (!at || !micros || f[1].empty() || !knownOutcome(f[5])) return std::nullopt;
  Entry e;
  e.atMs = *at;
  e.kind = f[1];
  e.program = f[2];
  e.name = f[3];
  e.target = f[4];
  e.outcome = f[5];
  e.detail = f[6];
  e.micros = *micros;
  return e;
}

std::vector<Entry> parseJournal(std::string_view text) {
  std::vector<Entry> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) break;  // cut or still being written
    std::string_view line = text.substr(0, end);
    // Tolerates CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto e = parseLine(line)) out.push_back(std::move(*e));
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string failureWord(std::string_view error) {
  for (std::string_view marker : {"outcome_unknown", "connection_changed", "no_seat", "not started"}) {
    // "no_seat: gone" gives "no_seat"; a bare "no_seat", or one followed by anything but ':',
    // gives "error".
    if (error.substr(0, marker.size()) == marker && error.size() > marker.size() && error[marker.size()] == ':')
      return std::string(marker);
  }
  return "error";
}

std::string errorWord(std::string_view error) {
  bool word = !error.empty();
  // "no_seat" passes whole as a word; "not started: x" contains a space and a colon, so it goes to
  // failureWord and gives "not started".
  for (char c : error) word = word && ((c >= 'a' && c <= 'z') || c == '_');
  return word ? std::string(error) : failureWord(error);
}

Entry jobEntry(std::string_view kind, std::string name, std::string target, const std::string* error,
               std::int64_t micros) {
  Entry e;
  e.kind = kind;
  e.name = std::move(name);
  e.target = std::move(target);
  // A null error means the job ran, and the detail stays empty.
  e.outcome = error ? kFailed : kRan;
  if (error) e.detail = errorWord(*error);
  e.micros = micros;
  return e;
}

std::string pathOnly(std::string_view path) {
  // "/a/b?x=1#top" gives "/a/b"; with no '?' or '#', npos keeps the whole path.
  size_t cut = path.find_first_of("?#");
  return std::string(path.substr(0, cut));
}

}  // namespace orvik::journal
