// The database rules: which connection strings DBOpen may open and which
// statements DBQuery may run. Only the chosen program's Jet files read-only,
// or its SQL Server inside a transaction that is always rolled back; only
// single SELECT statements that cannot write, lock, run procedures or reach
// another database file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::policy {

// A query with its literals blanked to '' and its bracketed (or backquoted)
// names blanked to [], the names' texts, and an error when a literal or name
// is left open.
struct SqlParts {
  std::string skeleton;
  std::vector<std::string> names;
  std::optional<std::string> error;
};
SqlParts sqlParts(std::string_view query);

// The first keyword of the query's lower-case skeleton that makes it more
// than a read (whole words; "next value" and any word beginning "xp_" or
// "sp_" count), as written there; nothing when none.
std::optional<std::string> writeKeyword(std::string_view lowerSkeleton);
// Whether the lower-case skeleton holds Jet's IN clause naming another
// database file ("in" as a word, optional white space, a quote).
bool jetExternalDatabase(std::string_view lowerSkeleton);

// Nothing when the query is a single reading SELECT (or TRANSFORM, or WITH),
// else the refusal. `jet` adds the rules against reaching another file.
std::optional<std::string> checkSQL(std::string_view query, bool jet);

// What the connection-string rule asks of the guard.
struct ConnectionPlaces {
  // Whether calls may read the Jet file.
  std::function<bool(std::string_view path)> readable;
  // Whether the SQL Server data source (a server, maybe with an instance or
  // port) is this computer's or one the chosen program names.
  std::function<bool(std::string_view dataSource)> server;
};

// Nothing when the connection string may be opened (`rollback`: inside a
// transaction rolled back at closing), else the refusal.
std::optional<std::string> checkDB(std::string_view conn, bool rollback, const ConnectionPlaces& places);

// The host part of an SQL Server data source in lower case: without an
// instance (after "\"), a port (after ","), a "tcp:" protocol or surrounding
// white space. Nothing for forms that may name a share or a pipe (another
// protocol, a UNC name, more than one instance separator).
std::optional<std::string> sqlServerHost(std::string_view dataSource);

}  // namespace orvik::policy
