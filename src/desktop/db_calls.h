// The database operations of the call table: DBOpen, DBClose, DBQuery and
// DBTables over ADO, with the connections they keep. Everything here runs on
// the call executor's thread, where COM is set up; the connection table is
// touched nowhere else.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/values.h"
#include "calls/action.h"
#include "platform/database.h"

namespace orvik::desk {

// The answer of a query.
struct Table {
  std::vector<std::string> names;              // the fields' names, in order
  std::vector<std::int32_t> types;             // each field's ADO data type
  std::vector<std::vector<std::string>> rows;  // one text per field
  bool more = false;  // the source had more rows than were taken
  static constexpr const char* kRecord = "Table";
  static constexpr auto fields() {
    return std::tuple{field("Names", &Table::names), field("Types", &Table::types), field("Rows", &Table::rows),
                      field("More", &Table::more)};
  }
};

// A cell as text, by its variant type: numbers, money, dates and decimals in
// the forms of calls/cell_text.h, texts on one line, "True"/"False",
// "<n bytes>" for binary data, "<VT n>" for a value without a text.
std::string variantText(const platform::Variant& v);

// Reads a recordset: its fields' names and types, then at most `maxRows`
// rows (all when negative), stopping with `More` when another row exists or
// when the rows' texts would pass `capBytes`. A failure breaks off the call
// (Failure "error"); the caller closes the recordset.
Table readRecordset(platform::DbRecordset& rs, std::int64_t maxRows, size_t capBytes);

class Databases {
 public:
  using Factory = std::function<Result<std::unique_ptr<platform::DbConnection>>()>;
  // The answer of a query or table list is cut, with More, where its texts
  // would pass this size: a process of 2 GB keeps room for the JSON it
  // becomes.
  static constexpr size_t kAnswerCap = size_t(64) << 20;

  explicit Databases(Factory factory = platform::newDbConnection, size_t answerCap = kAnswerCap);
  Databases(const Databases&) = delete;
  Databases& operator=(const Databases&) = delete;

  // The number of the new connection (1, 2, ... never reused in a run).
  std::tuple<std::int32_t, ErrorValue> open(const std::string& conn, bool rollback);
  // Rolls back what was begun at opening, closes and forgets; an unknown
  // number is ignored.
  void close(std::int32_t id);
  std::tuple<Table, ErrorValue> query(std::int32_t id, const std::string& sql, std::int32_t maxRows);
  // The schema rowset of tables (adSchemaTables).
  std::tuple<Table, ErrorValue> tables(std::int32_t id);
  size_t openCount() const { return conns_.size(); }

 private:
  struct Conn {
    std::unique_ptr<platform::DbConnection> conn;
    bool rollback = false;
  };
  std::tuple<Table, ErrorValue> read(Result<std::unique_ptr<platform::DbRecordset>> rs, std::int64_t maxRows);

  Factory factory_;
  size_t cap_;
  std::map<std::int32_t, Conn> conns_;
  std::int32_t next_ = 1;
};

// The agent's connections; never destroyed, so that connections left open
// stay open until the agent ends.
Databases& databases();

// Adds DBOpen, DBClose, DBQuery and DBTables over `db`.
void addDatabaseOperations(CallTable& t, Databases& db);

}  // namespace orvik::desk
