#include "desktop/db_calls.h"

#include <algorithm>

#include "base/format.h"
#include "calls/cell_text.h"
#include "calls/failure.h"

namespace orvik::desk {
namespace {

using platform::Variant;

// Cells asked of the provider at once: a table of any size is read in
// pieces, so that neither its array nor its texts outgrow the cap.
constexpr std::int64_t kCellsPerRead = 1 << 16;

// What a cell's text costs in the answer's JSON: its quotes and comma, the
// escapes of "<", ">", "&" and control characters, and room for the
// replacement of bytes that are not UTF-8.
size_t answerCost(const std::string& s) {
  size_t cost = s.size() + 3;
  for (unsigned char c : s) {
    if (c == '<' || c == '>' || c == '&' || c < 0x20) cost += 5;
    else if (c == '"' || c == '\\') cost += 1;
    else if (c >= 0x80) cost += 2;
  }
  return cost;
}

// A text cell that textValue would leave as it is (one line, no white
// space or other than ASCII at either end) gives up its text instead of
// being copied: most cells of a large answer are such texts.
std::string cellText(Variant& v) {
  using namespace platform;
  const std::string& s = v.text;
  bool text = v.vt == kVtBstr;
  switch (v.vt) {
    case kVtEmpty: case kVtNull: case kVtR4: case kVtR8: case kVtCy: case kVtDate: case kVtBstr: case kVtBool:
    case kVtDecimal: case kVtBinary:
      break;
    default:
      text = v.plain;  // variantText passes these on as texts too
  }
  auto edge = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c >= 0x80; };
  if (text && !s.empty() && !edge(static_cast<unsigned char>(s.front())) &&
      !edge(static_cast<unsigned char>(s.back())) && s.find_first_of("\r\n") == std::string::npos)
    return std::move(v.text);
  return variantText(v);
}

}  // namespace

std::string variantText(const Variant& v) {
  using namespace platform;
  switch (v.vt) {
    case kVtEmpty:
    case kVtNull:
      return "";
    case kVtR4:
      return floatValue(v.real, 32);
    case kVtR8:
      return floatValue(v.real, 64);
    case kVtCy:
      return currencyValue(v.integer);
    case kVtDate:
      return dateValue(v.real);
    case kVtBstr:
      return textValue(v.text);
    case kVtBool:
      return v.integer ? "True" : "False";
    case kVtDecimal:
      return decimalValue(v.hi, v.lo, v.scale, v.negative);
    case kVtBinary:
      return fmt("<%d bytes>", v.length);
    default:
      if (v.plain) return textValue(v.text);
      return fmt("<VT %d>", v.vt);
  }
}

Table readRecordset(platform::DbRecordset& rs, std::int64_t maxRows, size_t capBytes) {
  Table t;
  auto fields = rs.fields();
  if (!fields) breakOff(kStatusError, fields.error().message);
  for (const auto& f : *fields) {
    t.names.push_back(f.name);
    t.types.push_back(static_cast<std::int32_t>(f.type));
  }
  const std::int64_t nf = static_cast<std::int64_t>(fields->size());
  if (nf == 0) return t;
  auto eof = rs.eof();
  if (!eof) breakOff(kStatusError, eof.error().message);
  if (*eof) return t;

  const std::int64_t perRead = std::max<std::int64_t>(1, kCellsPerRead / nf);
  size_t used = 0;
  std::int64_t taken = 0;
  for (;;) {
    // One row more than asked for tells whether the source has more.
    std::int64_t want = maxRows < 0 ? perRead : std::min(perRead, maxRows - taken + 1);
    auto got = rs.getRows(static_cast<std::int32_t>(want));
    if (!got) breakOff(kStatusError, "ADO GetRows: " + got.error().message);
    if (!got->array) breakOff(kStatusError, fmt("ADO GetRows: no array (VT %d)", got->vt));
    if (got->lockFailed) breakOff(kStatusError, fmt("SafeArrayAccessData: 0x%X", *got->lockFailed));
    const std::int64_t cells = std::min<std::int64_t>(got->elements, static_cast<std::int64_t>(got->cells.size()));
    const std::int64_t whole = cells / nf;
    for (std::int64_t j = 0; j < whole; ++j) {
      if (maxRows >= 0 && taken == maxRows) {
        t.more = true;
        return t;
      }
      std::vector<std::string> row;
      row.reserve(static_cast<size_t>(nf));
      size_t cost = 2;
      for (std::int64_t l = 0; l < nf; ++l) {
        row.push_back(cellText(got->cells[static_cast<size_t>(j * nf + l)]));
        cost += answerCost(row.back());
      }
      if (used + cost > capBytes) {
        t.more = true;
        return t;
      }
      used += cost;
      t.rows.push_back(std::move(row));
      ++taken;
    }
    if (whole < want) return t;  // the source gave all it had
    auto end = rs.eof();
    if (!end) breakOff(kStatusError, end.error().message);
    if (*end) return t;
  }
}

Databases::Databases(Factory factory, size_t answerCap) : factory_(std::move(factory)), cap_(answerCap) {}

std::tuple<std::int32_t, ErrorValue> Databases::open(const std::string& conn, bool rollback) {
  auto c = factory_();
  if (!c) return {0, c.error()};
  // Every way out below releases the object with its owner.
  if (auto st = (*c)->open(conn); !st) return {0, st.error()};
  (void)(*c)->setCommandTimeout(60);
  if (rollback) {
    if (auto st = (*c)->beginTrans(); !st) return {0, Error("no transaction: " + st.error().message)};
  }
  std::int32_t id = next_++;
  conns_[id] = Conn{std::move(*c), rollback};
  return {id, std::nullopt};
}

void Databases::close(std::int32_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Conn c = std::move(it->second);
  conns_.erase(it);
  if (c.rollback) (void)c.conn->rollbackTrans();
  (void)c.conn->close();
}

std::tuple<Table, ErrorValue> Databases::read(Result<std::unique_ptr<platform::DbRecordset>> rs,
                                              std::int64_t maxRows) {
  if (!rs) return {Table{}, rs.error()};
  if (!*rs) return {Table{}, std::nullopt};  // a statement without rows
  // Closed on every way out, a broken-off read too.
  struct Closer {
    platform::DbRecordset& r;
    ~Closer() { r.close(); }
  } closer{**rs};
  return {readRecordset(**rs, maxRows, cap_), std::nullopt};
}

std::tuple<Table, ErrorValue> Databases::query(std::int32_t id, const std::string& sql, std::int32_t maxRows) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return {Table{}, Error("database is not open")};
  return read(it->second.conn->execute(sql), maxRows);
}

std::tuple<Table, ErrorValue> Databases::tables(std::int32_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return {Table{}, Error("database is not open")};
  constexpr std::int32_t kSchemaTables = 20;  // adSchemaTables
  return read(it->second.conn->openSchema(kSchemaTables), -1);
}

Databases& databases() {
  static Databases* d = new Databases();
  return *d;
}

void addDatabaseOperations(CallTable& t, Databases& db) {
  t.add("DBOpen", [&db](const std::string& conn, bool rollback) { return db.open(conn, rollback); });
  t.add("DBClose", [&db](std::int32_t id) { db.close(id); });
  t.add("DBQuery", [&db](std::int32_t id, const std::string& sql, std::int32_t maxRows) {
    return db.query(id, sql, maxRows);
  });
  t.add("DBTables", [&db](std::int32_t id) { return db.tables(id); });
}

}  // namespace orvik::desk
