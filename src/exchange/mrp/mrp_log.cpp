/*
 * Reads the program's own command-line logs around a run. mrpLogSizes records each log's size
 * before the run. After it, mrpLogAdded reads each log from that size, at most kMRPLogReadMax
 * bytes, and mrpLogText turns the bytes into text. mrpLogFor keeps the run's own BEGIN/END block,
 * or failing that the lines outside any block, and drops every line that holds the password.
 * mrpLogWhy searches the folded text for a fixed table of refusal phrases, and mrpLogReason
 * recognises those refusal messages again by exact text. The find, size and read functions in
 * MRPLogFiles can be replaced; the defaults search under LOCALAPPDATA.
 */
#include "exchange/mrp/mrp_log.h"

#include <array>

#include "exchange/mrp/mrp_leaks.h"
#include "text/simple_case.h"
#include "platform/env.h"
#include "platform/file_search.h"
#include "platform/file_tree.h"
#include "programs/discover.h"
#include "text/cp1250.h"
#include "text/winpath.h"

namespace orvik {
namespace {

// The phrases are matched against mrpFold's output, so they are written in lower case without
// diacritics. `text` becomes the error message.
struct Reason {
  std::vector<std::string_view> phrases;
  std::string_view text;
};

// Reasons are tried in table order and the first one whose phrase appears wins. Each text must
// stay unique, because mrpLogReason recognises a reason by its text alone.
const std::array<Reason, 5>& reasons() {
  static const std::array<Reason, 5> table = {{
      {{"pocet licencovanych pripojeni"},
       "no_seat: MRP-K/S has no free licence seat now (its log: the number of licensed connections was exceeded); "
       "nothing was done. Close MRP-K/S on another computer or wait until a seat is free"},
      {{"k tejto firme nemate povoleny pristup", "k teto firme nemate povolen pristup"},
       "the MRP user has no access to this company (its log: \"K tejto firme nemáte povolený prístup\", Czech "
       "\"K této firmě nemáte povolen přístup\"); nothing was done"},
      {{"meno a heslo je neplatne", "jmeno a heslo je neplatne"},
       "MRP-K/S refused the sign-in of the kept MRP user (name or password); nothing was done: the user enters "
       "the MRP sign-in again in orvik-mcp's window"},
      {{"v ciselniku firiem neexistuje", "v ciselniku firem neexistuje"},
       "MRP-K/S has no company with the kept company number (its log: the company does not exist in the list of "
       "companies); nothing was done: the user corrects the company number in orvik-mcp's window"},
      {{"limity skusobnej verzie", "limity zkusebni verze"},
       "MRP-K/S's trial edition reached its limits (its log: \"Boli prekročené limity skúšobnej verzie\", Czech "
       "\"Byly překročeny limity zkušební verze\"); nothing was done: the trial edition stops its command line "
       "after a number of documents, the full edition does not"},
  }};
  return table;
}

// Only lower-case accented letters are listed because mrpFold lowers the text first; any other
// code point is returned unchanged.
char32_t plainLetter(char32_t c) {
  switch (c) {
    case U'á': case U'ä': return 'a';
    case U'č': return 'c';
    case U'ď': return 'd';
    case U'é': case U'ě': return 'e';
    case U'í': return 'i';
    case U'ĺ': case U'ľ': return 'l';
    case U'ň': return 'n';
    case U'ó': case U'ô': return 'o';
    case U'ŕ': case U'ř': return 'r';
    case U'š': return 's';
    case U'ť': return 't';
    case U'ú': case U'ů': return 'u';
    case U'ý': return 'y';
    case U'ž': return 'z';
    default: return c;
  }
}

// With no LOCALAPPDATA, or a relative one, the list is empty and no log is read. The pattern has
// two wildcard folder levels and matches file names case-insensitively.
std::vector<std::string> defaultLogs() {
  auto base = platform::getEnv("LOCALAPPDATA");
  if (!base || !winpath::isAbs(*base)) return {};
  return programs::globFold(winpath::join({*base, "MRP", "*", "MRPKS", "*", "CmdLineLog.txt"}),
                            platform::systemFiles());
}

}  // namespace

MRPLogFiles::MRPLogFiles()
    : find(defaultLogs), size(platform::fileSize), read(platform::readShared) {}

// Keys are lower-cased so a path found with different letter case after the run still finds its
// size. A log whose size cannot be read is left out and is later read from its start.
MRPLogSizes mrpLogSizes(const MRPLogFiles& files) {
  MRPLogSizes sizes;
  for (const auto& path : files.find()) {
    if (auto n = files.size(path)) sizes[lowerText(path)] = *n;
  }
  return sizes;
}

// A log is read from its recorded size when that is known and not larger than its size now;
// otherwise from 0. For example, recorded 1000 and now 1500 reads from 1000. Recorded 2000 and now
// 500, meaning the log was rotated or cut, reads from 0. A new log also reads from 0.
std::string mrpLogAdded(const MRPLogSizes& sizes, const MRPLogFiles& files) {
  std::string out;
  bool first = true;
  for (const auto& path : files.find()) {
    auto now = files.size(path);
    if (!now) continue;
    std::int64_t from = 0;
    if (auto it = sizes.find(lowerText(path)); it != sizes.end() && it->second <= *now) from = it->second;
    auto bytes = files.read(path, from, kMRPLogReadMax);
    if (!bytes || bytes->empty()) continue;
    // A piece that fails to decode becomes empty text but is still joined, with its "\n"
    // separator.
    std::string text = mrpLogText(*bytes);
    if (!first) out += '\n';
    out += text;
    first = false;
  }
  return out;
}

// Returns an empty string when the bytes are not Windows-1250. Only a "\r" directly followed by
// "\n" is dropped; a lone "\r" stays.
std::string mrpLogText(std::string_view bytes) {
  auto decoded = cp1250Decode(bytes);
  if (!decoded) return "";
  std::string out;
  out.reserve(decoded->size());
  for (size_t i = 0; i < decoded->size(); ++i) {
    if ((*decoded)[i] == '\r' && i + 1 < decoded->size() && (*decoded)[i + 1] == '\n') continue;
    out += (*decoded)[i];
  }
  return std::string(trimSpace(out));
}

// A BEGIN line naming runId opens the run's own block, and any other BEGIN line opens a block that
// is dropped. The END line is kept before the state resets, so both marker lines belong to their
// block. With an empty runId every block is dropped. A password line is skipped before the marker
// tests, so it cannot open or close a block. The loop runs while pos <= size, so the last line is
// handled even without a newline.
std::string mrpLogFor(std::string_view text, std::string_view runId, std::string_view password) {
  enum class Block { none, own, other } state = Block::none;
  std::string own, loose;
  bool ownSeen = false, looseSeen = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Any form of the password, not only the plain one, keeps a line out.
    if (mrpLeaks(line, password)) continue;
    if (line.find("***** BEGIN (") != std::string_view::npos)
      state = !runId.empty() && line.find(runId) != std::string_view::npos ? Block::own : Block::other;
    if (state == Block::none) {
      if (looseSeen) loose += '\n';
      loose.append(line);
      looseSeen = true;
    } else if (state == Block::own) {
      if (ownSeen) own += '\n';
      own.append(line);
      ownSeen = true;
    }
    if (line.find("***** END (") != std::string_view::npos) state = Block::none;
  }
  // For example, "a\nBEGIN (r1)\nb\nEND (r1)" with runId "r1" gives the three block lines. With
  // runId "r2" it gives only "a".
  return std::string(trimSpace(ownSeen ? own : loose));
}

// Folding first lets one phrase match both accented and plain spellings in any letter case.
std::optional<Error> mrpLogWhy(std::string_view text) {
  std::string folded = mrpFold(text);
  for (const auto& r : reasons()) {
    for (auto phrase : r.phrases) {
      if (folded.find(phrase) != std::string::npos) return Error(std::string(r.text));
    }
  }
  return std::nullopt;
}

bool mrpLogReason(const Error& e) {
  for (const auto& r : reasons()) {
    if (e.message == r.text) return true;
  }
  return false;
}

// A byte that does not start valid UTF-8 (decodeUtf8 gives 0) is copied unchanged and reading goes
// on at the next byte.
std::string mrpFold(std::string_view text) {
  std::string low = lowerText(text);
  std::string out;
  out.reserve(low.size());
  for (size_t i = 0; i < low.size();) {
    char32_t c = 0;
    size_t n = decodeUtf8(low, i, c);
    if (n == 0) {
      out += low[i++];
      continue;
    }
    appendUtf8(out, plainLetter(c));
    i += n;
  }
  return out;
}

}  // namespace orvik
