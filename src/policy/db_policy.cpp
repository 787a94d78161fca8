/*
 * Decides whether a database connection string may be opened and whether an SQL statement only
 * reads. checkSQL first has sqlParts blank every quoted literal and bracketed name into a
 * skeleton. This stops a semicolon, keyword or comment marker inside quotes from triggering or
 * hiding a match. The later tests then scan the lower-cased skeleton word by word. checkDB splits
 * the connection string into unique lower-cased keys and accepts two providers only, asking
 * ConnectionPlaces callbacks whether the Jet file is readable or the SQL Server host is allowed.
 * The Guard methods at the end build those callbacks from the guard's own state while holding its
 * mutex.
 */
#include "policy/db_policy.h"

#include <array>

#include "base/ascii.h"
#include "base/format.h"
#include "policy/guard.h"
#include "text/name_case.h"
#include "text/winpath.h"

namespace orvik::policy {
namespace {

// The regular-expression word characters (\w): ASCII letters, digits, "_".
bool sqlWordChar(char c) {
  // Only ASCII counts, so each byte of a non-ASCII UTF-8 letter acts as a separator that splits a
  // word.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// \s of the regular expressions: ASCII white space.
bool sqlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// These are compared with whole lower-case words only. So "offset" or "updated" never match, while
// "into" also refuses SELECT ... INTO.
constexpr std::array<std::string_view, 37> kWriteWords = {
    "insert",   "update",     "delete",         "drop",      "alter",   "create",   "into",    "merge",
    "truncate", "grant",      "revoke",         "deny",      "exec",    "execute",  "commit",  "rollback",
    "begin",    "save",       "set",            "use",       "declare", "waitfor",  "shutdown", "kill",
    "dbcc",     "backup",     "restore",        "bulk",      "openrowset", "opendatasource", "openquery",
    "openxml",  "updlock",    "holdlock",       "tablock",   "tablockx", "xlock"};

bool writeWord(std::string_view w) {
  // This is a prefix test, so "xp_cmdshell" or "sp_help" match, but "my_sp_x" does not.
  if (w.rfind("xp_", 0) == 0 || w.rfind("sp_", 0) == 0) return true;
  for (auto k : kWriteWords)
    if (w == k) return true;
  return false;
}

// Calls `f(start, end)` for each word of `s` (a run of word characters),
// left to right, until it answers true.
template <class F>
bool anyWord(std::string_view s, F f) {
  // The loop skips non-word characters, then extends e to the end of the run. For example, "a+bc"
  // calls f(0,1) and then f(2,4).
  size_t i = 0;
  while (i < s.size()) {
    if (!sqlWordChar(s[i])) {
      ++i;
      continue;
    }
    size_t e = i;
    while (e < s.size() && sqlWordChar(s[e])) ++e;
    if (f(i, e)) return true;
    i = e;
  }
  return false;
}

// Keys are lower-cased, so "Data Source" and "data source" count as the same key in checkDB's
// duplicate test.
struct KeyValue {
  std::string key;  // trimmed, lower case
  std::string value;  // trimmed
};

// Parts without '=' are dropped. Only the first '=' splits, so a value may itself contain '='.
// Splitting on ';' ignores any quoting in the value.
std::vector<KeyValue> connectionParts(std::string_view conn) {
  std::vector<KeyValue> out;
  for (auto part : splitAscii(conn, ';')) {
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    out.push_back({text::lower(trimAsciiSpace(part.substr(0, eq))), trimAsciiSpace(part.substr(eq + 1))});
  }
  return out;
}

bool keyAmong(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (auto k : keys)
    if (key == k) return true;
  return false;
}

}  // namespace

// Quotes ' and " mark literals, while [...] and `...` mark names. A doubled closing character
// continues the run. For example, SELECT [a]]b] FROM t WHERE x='it''s' gives the skeleton SELECT
// [] FROM t WHERE x='' and the names {"a]b"}. Literal texts are not kept.
SqlParts sqlParts(std::string_view query) {
  SqlParts out;
  out.skeleton.reserve(query.size());
  size_t i = 0;
  while (i < query.size()) {
    char c = query[i];
    char close = 0;
    bool literal = false;
    if (c == '\'' || c == '"') {
      close = c;
      literal = true;
    } else if (c == '[') {
      close = ']';
    } else if (c == '`') {
      close = '`';
    }
    if (!close) {
      out.skeleton += c;
      ++i;
      continue;
    }
    std::string name;
    size_t j = i + 1;
    bool closed = false;
    while (j < query.size()) {
      if (query[j] == close) {
        // A doubled closing character stands for itself.
        if (j + 1 < query.size() && query[j + 1] == close) {
          name += close;
          j += 2;
          continue;
        }
        closed = true;
        break;
      }
      name += query[j++];
    }
    // On an open quote the skeleton is left half-built, so callers must test error before using
    // it, as checkSQL does.
    if (!closed) {
      out.error = "sql: an unclosed quote or bracket";
      return out;
    }
    if (literal) {
      out.skeleton += "''";
    } else {
      out.skeleton += "[]";
      out.names.push_back(std::move(name));
    }
    i = j + 1;
  }
  return out;
}

// The comparisons are case-sensitive, so the input must already be lower case. "next value" needs
// at least one white-space character between its two words, and "value" must end as a whole word.
// The text returned keeps that white space exactly as written.
std::optional<std::string> writeKeyword(std::string_view s) {
  std::optional<std::string> found;
  anyWord(s, [&](size_t b, size_t e) {
    std::string_view w = s.substr(b, e - b);
    if (writeWord(w)) {
      found = std::string(w);
      return true;
    }
    if (w == "next") {
      size_t j = e;
      while (j < s.size() && sqlSpace(s[j])) ++j;
      if (j > e && s.compare(j, 5, "value") == 0 && (j + 5 == s.size() || !sqlWordChar(s[j + 5]))) {
        found = std::string(s.substr(b, j + 5 - b));
        return true;
      }
    }
    return false;
  });
  return found;
}

// The test e == b + 2 limits the match to the word "in" itself, so "inner" or "into" never match.
// For example, "from t in 'x.mdb'" is true, because the literal is still shown as '' in the
// skeleton, while "in ('a')" is false.
bool jetExternalDatabase(std::string_view s) {
  return anyWord(s, [&](size_t b, size_t e) {
    if (e - b < 2 || s[b] != 'i' || s[b + 1] != 'n') return false;
    // "in" followed at once (no other word character) by white space and a quote.
    size_t j = b + 2;
    while (j < s.size() && sqlSpace(s[j])) ++j;
    return j < s.size() && s[j] == '\'' && (e == b + 2);
  });
}

// The checks run in order: balanced quotes, a single statement, no comments, a leading SELECT,
// TRANSFORM or WITH, no write keyword, and then, for Jet only, no reach into another file.
std::optional<std::string> checkSQL(std::string_view query, bool jet) {
  SqlParts parts = sqlParts(query);
  if (parts.error) return parts.error;
  const std::string& sk = parts.skeleton;
  // Only white space may follow the first semicolon, so one trailing ';' passes. Semicolons inside
  // literals or names are already blanked.
  if (size_t semi = sk.find(';'); semi != std::string::npos) {
    for (size_t i = semi + 1; i < sk.size(); ++i)
      if (!sqlSpace(sk[i])) return std::string("sql: only one statement");
  }
  // Comments are sought in the skeleton, so a "--" inside a quoted literal does not refuse the
  // query.
  std::string lower = lowerAscii(sk);
  if (lower.find("--") != std::string::npos || lower.find("/*") != std::string::npos)
    return std::string("sql: no comments");
  // Leading parentheses and white space are skipped, so "((select" passes. An empty or blank query
  // leaves first empty and is refused as not a SELECT.
  size_t start = lower.find_first_not_of("( \t\r\n");
  std::string_view rest = start == std::string::npos ? std::string_view() : std::string_view(lower).substr(start);
  size_t wordEnd = 0;
  while (wordEnd < rest.size() && sqlWordChar(rest[wordEnd])) ++wordEnd;
  std::string_view first = rest.substr(0, wordEnd);
  if (first != "select" && first != "transform" && first != "with") return std::string("sql: only SELECT");
  if (auto k = writeKeyword(lower)) return "sql: " + *k + " is not a read";
  if (!jet) return std::nullopt;
  if (jetExternalDatabase(lower)) return std::string("sql: another database file");
  // A bracketed name holding a path separator, colon, semicolon or dot is refused under Jet. This
  // includes a dotted name such as [dbo.t].
  for (const auto& n : parts.names)
    if (n.find_first_of("\\/:;.") != std::string::npos) return std::string("sql: another database file");
  return std::nullopt;
}

// For example, "tcp:Srv\Inst,1433" is lower-cased, loses "tcp:", then ",1433", then "\inst", and
// gives "srv". "srv," with an empty port gives nothing.
std::optional<std::string> sqlServerHost(std::string_view dataSource) {
  std::string s = lowerAscii(trimAsciiSpace(dataSource));
  if (s.rfind("tcp:", 0) == 0) s.erase(0, 4);
  // Named pipes and the other protocols can name any share of any host.
  if (s.find(':') != std::string::npos || s.rfind("\\\\", 0) == 0 || s.find('/') != std::string::npos)
    return std::nullopt;
  if (size_t comma = s.find(','); comma != std::string::npos) {
    std::string_view port = std::string_view(s).substr(comma + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    s.erase(comma);
  }
  if (size_t slash = s.find('\\'); slash != std::string::npos) {
    if (s.find('\\', slash + 1) != std::string::npos) return std::nullopt;
    s.erase(slash);
  }
  // White space can sit before the port or instance separator, so the host is trimmed once more
  // after they are cut off.
  s = trimAsciiSpace(s);
  if (s.empty()) return std::nullopt;
  return s;
}

// Duplicate keys are refused because value() returns only the first match. Without this, a second
// "mode" or "data source" could differ from the one the checks saw.
std::optional<std::string> checkDB(std::string_view conn, bool rollback, const ConnectionPlaces& places) {
  std::vector<KeyValue> parts = connectionParts(conn);
  for (size_t i = 0; i < parts.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (parts[i].key == parts[j].key) return fmt("database: %s given twice", parts[i].key);
  auto value = [&](std::string_view key) -> std::optional<std::string> {
    for (const auto& p : parts)
      if (p.key == key) return p.value;
    return std::nullopt;
  };
  std::string provider = text::lower(value("provider").value_or(""));
  auto onlyKeys = [&](std::initializer_list<std::string_view> allowed) -> std::optional<std::string> {
    for (const auto& p : parts)
      if (!keyAmong(p.key, allowed)) return fmt("database: %s is not allowed", p.key);
    return std::nullopt;
  };
  // Any data source must pass places.server. If no server callback is set, every named data source
  // is refused.
  if (provider == "sqloledb") {
    if (!rollback) return std::string("database: SQL Server only in a rolled-back transaction");
    if (auto bad = onlyKeys({"provider", "data source", "initial catalog", "integrated security", "application name"}))
      return bad;
    // The user's Windows sign-in goes to whatever server is named, as it
    // would to a UNC path: only this computer or the program's own server.
    // Without a data source the provider connects to this computer.
    if (auto ds = value("data source"); ds && !(places.server && places.server(*ds)))
      return std::string("database: the server is not the program's");
    return std::nullopt;
  }
  // The Mode value must equal "read", ignoring case, so "Read" passes and any combined mode is
  // refused. A missing readable callback refuses as well.
  if (provider == "microsoft.jet.oledb.4.0") {
    auto mode = value("mode");
    auto source = value("data source");
    if (!mode || !equalFoldAscii(*mode, "read") || !source || !places.readable || !places.readable(*source))
      return std::string("database: only the program's data, read-only");
    return onlyKeys({"provider", "data source", "mode"});
  }
  // This branch also covers a string with no provider key, where provider is empty.
  return std::string("database: unknown provider");
}

// --- the guard's side ---------------------------------------------------------

std::optional<std::string> Guard::checkDB(const std::string& conn, bool rollback) {
  // Lock first: checkDBLocked and its callbacks read the guard's folder state, which mu_ guards.
  std::lock_guard<std::mutex> l(mu_);
  return checkDBLocked(conn, rollback);
}

// The caller must hold mu_. The lambdas capture this and are called only during policy::checkDB,
// so they never outlive this call.
std::optional<std::string> Guard::checkDBLocked(const std::string& conn, bool rollback) {
  ConnectionPlaces places;
  places.readable = [this](std::string_view p) { return readableLocked(p); };
  places.server = [this](std::string_view ds) { return programServer(ds); };
  return policy::checkDB(conn, rollback, places);
}

// For example, "(local)\SQLEXPRESS" reduces to "(local)" and passes at once. With the own name
// "pc1.corp.local", both "pc1.corp.local" and "pc1" pass. A name without a dot compares whole,
// because find gives npos and substr keeps all of it.
bool Guard::programServer(std::string_view dataSource) {
  auto host = sqlServerHost(dataSource);
  if (!host) return false;
  if (*host == "." || *host == "(local)" || *host == "localhost" || *host == "127.0.0.1") return true;
  std::string own = calls_.hostName ? lowerAscii(calls_.hostName()) : "";
  // The host name may be given with or without the domain.
  if (!own.empty() && (*host == own || *host == own.substr(0, own.find('.')))) return true;
  // The servers the program's own settings name, where POHODA and PAMICA
  // keep theirs (beside the MainDatabase the names are made with).
  for (const auto& f : read_) {
    // A missing settings file or key gives "" from iniValue, which sqlServerHost turns into
    // nothing, so it never matches.
    for (const std::string& ini : {winpath::join(f, "dbserver.ini"), winpath::join({f, "All", "dbserver.ini"})}) {
      for (const char* key : {"Server", "SQLServer", "ServerName", "Data Source", "DataSource"}) {
        auto named = sqlServerHost(iniValue(ini, key, seams_));
        if (named && *named == *host) return true;
      }
    }
  }
  return false;
}

}  // namespace orvik::policy
