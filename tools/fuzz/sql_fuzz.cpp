// Fuzz target for the database rules: one input is "<flags byte><text>",
// bit 0 of the flags the Jet flag of the query and the roll-back flag of the
// connection string, bit 1 whether the text is also judged as a connection
// string. Besides "no crash, no hang" it checks that a query checkSQL allows
// holds, outside its literals and bracketed names (found here by a reader of
// its own), neither a keyword of the write pattern (matched by std::regex
// with the pattern as written) nor a second statement nor a comment, and on
// Jet neither the IN clause of another file nor a name that reaches one; and
// that sqlParts' skeleton is that reader's.
// GCC 12 warns of members left uninitialised inside libstdc++'s own regex
// states, which it fills before use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "policy/db_policy.h"

namespace {

using orvik::policy::checkDB;
using orvik::policy::checkSQL;
using orvik::policy::sqlParts;

struct Outside {
  std::string text;                // the query outside literals and names, each blanked to '' or []
  std::vector<std::string> names;  // the names as read
  bool open = false;
};

// A second reader: a literal or name runs to the first closing character not
// doubled.
Outside outside(std::string_view q) {
  Outside o;
  for (size_t i = 0; i < q.size(); ++i) {
    char c = q[i];
    char end = c == '[' ? ']' : (c == '\'' || c == '"' || c == '`') ? c : 0;
    if (!end) {
      o.text += c;
      continue;
    }
    std::string body;
    size_t j = i + 1;
    for (;; ++j) {
      if (j >= q.size()) {
        o.open = true;
        return o;
      }
      if (q[j] != end) {
        body += q[j];
      } else if (j + 1 < q.size() && q[j + 1] == end) {
        body += end;
        ++j;
      } else {
        break;
      }
    }
    if (c == '\'' || c == '"') {
      o.text += "''";
    } else {
      o.text += "[]";
      o.names.push_back(body);
    }
    i = j;
  }
  return o;
}

const std::regex& writePattern() {
  static const std::regex re(
      "\\b(insert|update|delete|drop|alter|create|into|merge|truncate|grant|revoke|deny|exec|execute|commit|"
      "rollback|begin|save|set|use|declare|waitfor|shutdown|kill|dbcc|backup|restore|bulk|openrowset|"
      "opendatasource|openquery|openxml|next\\s+value|xp_\\w*|sp_\\w*|updlock|holdlock|tablockx?|xlock)\\b");
  return re;
}

const std::regex& jetPattern() {
  static const std::regex re("\\bin\\s*'");
  return re;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool flag = data[0] & 1;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto parts = sqlParts(text);
  Outside o = outside(text);
  if (o.open != parts.error.has_value()) std::abort();
  if (!o.open && (o.text != parts.skeleton || o.names != parts.names)) std::abort();

  if (!checkSQL(text, flag)) {
    if (o.open) std::abort();
    std::string lower = orvik::lowerAscii(o.text);
    if (std::regex_search(lower, writePattern())) std::abort();
    size_t semi = lower.find(';');
    if (semi != std::string::npos && lower.find_first_not_of(" \t\r\n\v\f", semi + 1) != std::string::npos) std::abort();
    if (lower.find("--") != std::string::npos || lower.find("/*") != std::string::npos) std::abort();
    if (flag) {
      if (std::regex_search(lower, jetPattern())) std::abort();
      for (const auto& n : o.names)
        if (n.find_first_of("\\/:;.") != std::string::npos) std::abort();
    }
  }

  if (data[0] & 2) {
    orvik::policy::ConnectionPlaces places;
    places.readable = [](std::string_view p) { return p.rfind("C:\\P\\", 0) == 0; };
    places.server = [](std::string_view ds) { return orvik::policy::sqlServerHost(ds) == std::optional<std::string>("."); };
    if (!checkDB(text, flag, places)) {
      // Whatever was allowed has only the keys of its provider, each once:
      // no password, user or address of another server.
      std::vector<std::string> keys;
      std::string provider;
      for (auto part : orvik::splitAscii(text, ';')) {
        size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        keys.push_back(orvik::lowerAscii(orvik::trimAsciiSpace(part.substr(0, eq))));
        if (keys.back() == "provider") provider = orvik::lowerAscii(orvik::trimAsciiSpace(part.substr(eq + 1)));
      }
      for (const auto& k : keys) {
        bool jetKey = k == "provider" || k == "data source" || k == "mode";
        bool sqlKey = k == "provider" || k == "data source" || k == "initial catalog" || k == "integrated security" ||
                      k == "application name";
        if (provider == "sqloledb" ? !sqlKey : !jetKey) std::abort();
        if (std::count(keys.begin(), keys.end(), k) != 1) std::abort();
      }
      if (provider != "sqloledb" && provider != "microsoft.jet.oledb.4.0") std::abort();
      if (provider == "sqloledb" && !flag) std::abort();
    }
  }
  return 0;
}
