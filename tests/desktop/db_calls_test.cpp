/*
 * Tests the database operations through the dispatcher against FakeADO, an in-memory connection
 * that logs each call it gets and counts its live objects. DatabaseCalls builds a Databases over
 * the fake's factory and registers the operations into a CallTable in SetUp. It then sends JSON
 * calls as the server does, and its helpers decode each reply into an id, a table or an error
 * text. Failure flags on the fake make one chosen step fail, so tests can check the error text,
 * that the recordset is closed and that the connection is kept. variantText and oleMsg are also
 * tested directly, case by case.
 */
#include "desktop/db_calls.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "calls/dispatch.h"

namespace orvik::desk {
namespace {

using platform::ComFault;
using platform::DbField;
using platform::DbRows;
using platform::Variant;
using DbJson = nlohmann::json;

// Makes a BSTR variant holding the given text.
Variant text(const std::string& s) {
  Variant v;
  v.vt = platform::kVtBstr;
  v.text = s;
  return v;
}

// An ADO connection over one table, recording what it is asked and how many
// of its objects are alive.
struct FakeADO {
  std::vector<DbField> fields{{"ID", 3}, {"Name", 202}};
  std::vector<std::vector<Variant>> rows;
  std::vector<std::string> log;
  int live = 0;
  // Each failure field, when set, is the message the matching step fails with. createFails and
  // rowsetLess act before any object is made.
  bool createFails = false, rowsetLess = false;
  std::optional<std::string> failOpen, failBegin, failExecute, failFields, failEof, failGetRows;
  bool noArray = false;
  std::optional<std::uint32_t> lockFails;

  // Fills the table with n rows of two text cells, "i" and "row i".
  void table(int n) {
    rows.clear();
    for (int i = 0; i < n; ++i) rows.push_back({text(std::to_string(i)), text("row " + std::to_string(i))});
  }
  std::string calls() const {
    std::string out;
    for (const auto& l : log) out += l + "\n";
    return out;
  }

  // Rs pages through a.rows from at. Each successful GetRows moves at past the rows it returned.
  struct Rs : platform::DbRecordset {
    FakeADO& a;
    size_t at = 0;
    explicit Rs(FakeADO& f) : a(f) { ++a.live; }
    ~Rs() override { --a.live; }
    Result<std::vector<DbField>> fields() override {
      if (a.failFields) return fail(*a.failFields);
      return a.fields;
    }
    Result<bool> eof() override {
      if (a.failEof) return fail(*a.failEof);
      return at >= a.rows.size();
    }
    // A negative n takes every remaining row. For example, 12 rows at 0 with n = 4 take 4 rows and
    // report 8 elements for the two fields. With lockFails set, the elements are counted but no
    // cells are given and at stays put. The call is logged before any failure.
    Result<DbRows> getRows(std::int32_t n) override {
      a.log.push_back("GetRows " + std::to_string(n));
      if (a.failGetRows) return fail(*a.failGetRows);
      DbRows out;
      out.vt = a.noArray ? 3 : 0x200C;
      out.array = !a.noArray;
      if (a.noArray) return out;
      out.lockFailed = a.lockFails;
      size_t take = n < 0 ? a.rows.size() - at : std::min(a.rows.size() - at, static_cast<size_t>(n));
      out.elements = static_cast<std::int64_t>(take * a.fields.size());
      if (a.lockFails) return out;
      for (size_t j = 0; j < take; ++j)
        for (const auto& c : a.rows[at + j]) out.cells.push_back(c);
      at += take;
      return out;
    }
    // close only logs; live drops when the Rs is destroyed.
    void close() override { a.log.push_back("rs.Close"); }
  };

  struct Conn : platform::DbConnection {
    FakeADO& a;
    explicit Conn(FakeADO& f) : a(f) { ++a.live; }
    // The log gets "release" when a connection is destroyed, which the tests see after its Close.
    ~Conn() override {
      --a.live;
      a.log.push_back("release");
    }
    // Each step is logged before it fails, so a failed step still appears in the log.
    Status step(const std::string& what, const std::optional<std::string>& failure) {
      a.log.push_back(what);
      if (failure) return fail(*failure);
      return {};
    }
    Status open(const std::string& conn) override { return step("Open " + conn, a.failOpen); }
    Status setCommandTimeout(std::int32_t s) override { return step("CommandTimeout " + std::to_string(s), {}); }
    Status beginTrans() override { return step("BeginTrans", a.failBegin); }
    Status rollbackTrans() override { return step("RollbackTrans", {}); }
    Status close() override { return step("Close", {}); }
    Result<std::unique_ptr<platform::DbRecordset>> execute(const std::string& sql) override {
      a.log.push_back("Execute " + sql);
      if (a.failExecute) return fail(*a.failExecute);
      // A null recordset stands for a statement that returns no rows.
      if (a.rowsetLess) return std::unique_ptr<platform::DbRecordset>();
      return std::unique_ptr<platform::DbRecordset>(std::make_unique<Rs>(a));
    }
    Result<std::unique_ptr<platform::DbRecordset>> openSchema(std::int32_t schema) override {
      a.log.push_back("OpenSchema " + std::to_string(schema));
      return std::unique_ptr<platform::DbRecordset>(std::make_unique<Rs>(a));
    }
  };

  Databases::Factory factory() {
    return [this]() -> Result<std::unique_ptr<platform::DbConnection>> {
      // This fails before any Conn exists, so nothing is left to release.
      if (createFails) return fail("ADO is not available: 0x800401F3");
      return std::unique_ptr<platform::DbConnection>(std::make_unique<Conn>(*this));
    };
  }
};

// The operations through the dispatcher, as the server calls them.
class DatabaseCalls : public ::testing::Test {
 protected:
  // ado is declared before db because the factory db holds captures the fixture's ado.
  void SetUp() override { addDatabaseOperations(t, db); }

  // A new Dispatcher is made for every call, so all state between calls lives in db.
  Reply call(const std::string& text) { return Dispatcher(t).dispatchJSON(text, CallGuard()); }
  // The id DBOpen answered, or -1 with the error in `error`.
  std::int64_t open(const std::string& conn, bool rollback, std::string* error = nullptr) {
    Reply r = call(R"({"n":"DBOpen","a":[)" + jsonString(conn) + (rollback ? ",true]}" : ",false]}"));
    EXPECT_EQ(r.status, "");
    // Each result is JSON text: result 1 holds the error string and result 0 the id.
    std::string err = DbJson::parse(r.results.at(1)).get<std::string>();
    if (error) *error = err;
    return err.empty() ? DbJson::parse(r.results.at(0)).get<std::int64_t>() : -1;
  }
  // The table a query answered, its error, or the call's failure.
  struct Answer {
    std::vector<std::vector<std::string>> rows;
    bool more = false;
    std::vector<std::string> names;
    std::vector<std::int64_t> types;
    std::string error;
  };
  Answer query(std::int64_t id, const std::string& sql, std::int64_t maxRows) {
    return answer(call(R"({"n":"DBQuery","a":[)" + std::to_string(id) + "," + jsonString(sql) + "," +
                       std::to_string(maxRows) + "]}"));
  }
  // A non-empty status becomes "status: message". Otherwise the table is read even when result 1
  // holds an error, so result 0 must then still be a table with all four keys.
  static Answer answer(const Reply& r) {
    Answer a;
    if (!r.status.empty()) {
      a.error = r.status + ": " + r.msg;
      return a;
    }
    a.error = DbJson::parse(r.results.at(1)).get<std::string>();
    DbJson t = DbJson::parse(r.results.at(0));
    a.rows = t["Rows"].get<std::vector<std::vector<std::string>>>();
    a.names = t["Names"].get<std::vector<std::string>>();
    a.types = t["Types"].get<std::vector<std::int64_t>>();
    a.more = t["More"].get<bool>();
    return a;
  }
  // GetRows' first call as logged, "" when none.
  std::string firstGetRows() const {
    for (const auto& l : ado.log)
      if (l.rfind("GetRows", 0) == 0) return l;
    return "";
  }

  FakeADO ado;
  Databases db{ado.factory()};
  CallTable t;
};

TEST_F(DatabaseCalls, NumbersAreNeverReused) {
  EXPECT_EQ(open("c1", false), 1);
  EXPECT_EQ(open("c2", true), 2);
  EXPECT_EQ(call(R"({"n":"DBClose","a":[1]})").status, "");
  // Number 1 was closed before this opening, yet it gets 3, and two connections stay open.
  EXPECT_EQ(open("c3", false), 3);
  EXPECT_EQ(db.openCount(), 2u);
  ado.log.clear();
  // Closing rolls back what was begun at opening, then closes.
  call(R"({"n":"DBClose","a":[2]})");
  // Connection 2 was opened with rollback, so closing it rolls back first. "release" comes from
  // the connection's destructor.
  EXPECT_EQ(ado.calls(), "RollbackTrans\nClose\nrelease\n");
  ado.log.clear();
  call(R"({"n":"DBClose","a":[2]})");
  // A second close and an unknown id both do nothing, not even a log line.
  call(R"({"n":"DBClose","a":[99]})");
  EXPECT_EQ(ado.calls(), "");
  call(R"({"n":"DBClose","a":[3]})");
  EXPECT_EQ(ado.calls(), "Close\nrelease\n");
  EXPECT_EQ(ado.live, 0);
}

TEST_F(DatabaseCalls, OpeningAsksForTheTimeoutAndTheTransaction) {
  ASSERT_EQ(open("Provider=SQLOLEDB;Data Source=.", true), 1);
  // The timeout is set after Open and before BeginTrans.
  EXPECT_EQ(ado.calls(), "Open Provider=SQLOLEDB;Data Source=.\nCommandTimeout 60\nBeginTrans\n");
}

TEST_F(DatabaseCalls, OpeningFailures) {
  std::string error;
  ado.createFails = true;
  EXPECT_EQ(open("c", false, &error), -1);
  EXPECT_EQ(error, "ADO is not available: 0x800401F3");
  ado.createFails = false;
  ado.failOpen = "Could not find file 'C:\\x.mdb'.";
  EXPECT_EQ(open("c", false, &error), -1);
  EXPECT_EQ(error, "Could not find file 'C:\\x.mdb'.");
  ado.failOpen.reset();
  ado.failBegin = "transactions are not supported";
  EXPECT_EQ(open("c", true, &error), -1);
  EXPECT_EQ(error, "no transaction: transactions are not supported");
  EXPECT_EQ(ado.live, 0);  // every object released
  ado.failBegin.reset();
  // After three failed openings the next one still gets 1.
  EXPECT_EQ(open("c", true), 1);  // failed openings take no number
}

TEST_F(DatabaseCalls, MaxRowsAndMore) {
  struct Case {
    int rows;
    int maxRows;
    size_t got;
    bool more;
    const char* asked;  // GetRows' argument
  };
  // A positive maximum m asks GetRows for m + 1 rows, so an extra row shows More. For example, 11
  // rows with max 10 ask for 11 and return 10 with More, and max 0 asks for 1. An empty table
  // makes no GetRows call at all. The unlimited and huge cases fit a page of 65536 cells divided
  // by the field count: 32768 rows for these two fields.
  const Case cases[] = {
      {10, 10, 10, false, "GetRows 11"}, {11, 10, 10, true, "GetRows 11"},  {5, 0, 0, true, "GetRows 1"},
      {11, -1, 11, false, "GetRows 32768"}, {0, 10, 0, false, ""},           {3, 2147483647, 3, false, "GetRows 32768"},
  };
  std::int64_t id = open("c", false);
  for (const auto& c : cases) {
    ado.table(c.rows);
    ado.log.clear();
    Answer a = query(id, "SELECT * FROM t", c.maxRows);
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.rows.size(), c.got) << c.rows << " rows, max " << c.maxRows;
    EXPECT_EQ(a.more, c.more) << c.rows << " rows, max " << c.maxRows;
    EXPECT_EQ(firstGetRows(), c.asked);
    // The recordset is closed last in every case.
    EXPECT_EQ(ado.log.back(), "rs.Close");
  }
  ado.table(12);
  Answer a = query(id, "SELECT * FROM t", 3);
  EXPECT_EQ(a.rows, (std::vector<std::vector<std::string>>{{"0", "row 0"}, {"1", "row 1"}, {"2", "row 2"}}));
  EXPECT_EQ(a.names, (std::vector<std::string>{"ID", "Name"}));
  EXPECT_EQ(a.types, (std::vector<std::int64_t>{3, 202}));
}

// With one field the page is 65536 rows. 150000 rows take pages of 65536, 65536 and 18928, after
// which end of file stops the reading.
TEST_F(DatabaseCalls, AllRowsAreReadInPieces) {
  ado.fields = {{"N", 3}};
  ado.rows.clear();
  for (int i = 0; i < 150000; ++i) ado.rows.push_back({text(std::to_string(i))});
  std::int64_t id = open("c", false);
  ado.log.clear();
  Answer a = query(id, "SELECT N FROM t", -1);
  ASSERT_EQ(a.rows.size(), 150000u);
  EXPECT_FALSE(a.more);
  EXPECT_EQ(a.rows.back().at(0), "149999");
  EXPECT_EQ(ado.calls(), "Execute SELECT N FROM t\nGetRows 65536\nGetRows 65536\nGetRows 65536\nrs.Close\n");
}

TEST_F(DatabaseCalls, AnAnswerStopsAtTheCap) {
  // 64 rows of about 1 KiB against a cap of 16 KiB: the answer ends early,
  // with More, whatever the rows asked for.
  Databases small(ado.factory(), 16 << 10);
  CallTable st;
  addDatabaseOperations(st, small);
  ado.fields = {{"Memo", 203}};
  ado.rows.assign(64, {text(std::string(1000, 'x'))});
  ASSERT_EQ(Dispatcher(st).dispatchJSON(R"({"n":"DBOpen","a":["c",false]})", CallGuard()).status, "");
  // Both no limit and a limit of 100, which is above the 15 or 16 rows that fit, stop at the cap
  // with More.
  for (std::int64_t maxRows : {-1, 100}) {
    Answer a = answer(Dispatcher(st).dispatchJSON(
        R"({"n":"DBQuery","a":[1,"SELECT Memo FROM t",)" + std::to_string(maxRows) + "]}", CallGuard()));
    EXPECT_EQ(a.error, "");
    EXPECT_TRUE(a.more);
    EXPECT_GE(a.rows.size(), 15u);
    EXPECT_LE(a.rows.size(), 16u);
  }
  // Texts that grow when escaped count as what they become.
  ado.rows.assign(64, {text(std::string(1000, '<'))});
  Answer a = answer(Dispatcher(st).dispatchJSON(R"({"n":"DBQuery","a":[1,"SELECT Memo FROM t",-1]})", CallGuard()));
  EXPECT_TRUE(a.more);
  // At most 3 rows fit in 16384 bytes here, so each row of 1000 '<' counts as well over 1000
  // bytes.
  EXPECT_LE(a.rows.size(), 3u);
  Dispatcher(st).dispatchJSON(R"({"n":"DBClose","a":[1]})", CallGuard());
}

TEST_F(DatabaseCalls, EmptyResultsAndStatementsWithoutRows) {
  std::int64_t id = open("c", false);
  Answer a = query(id, "SELECT * FROM t WHERE 1 = 0", 10);
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.names, (std::vector<std::string>{"ID", "Name"}));
  EXPECT_EQ(a.types, (std::vector<std::int64_t>{3, 202}));
  EXPECT_TRUE(a.rows.empty());
  EXPECT_FALSE(a.more);
  // A statement with no recordset answers no error and no names.
  ado.rowsetLess = true;
  a = query(id, "SELECT 1", 10);
  EXPECT_EQ(a.error, "");
  EXPECT_TRUE(a.names.empty());
}

TEST_F(DatabaseCalls, FailuresCloseTheRecordsetAndKeepTheConnection) {
  std::int64_t id = open("c", false);
  ado.table(3);
  struct Case {
    std::function<void(FakeADO&)> set;
    std::string want;
  };
  const Case cases[] = {
      {[](FakeADO& a) { a.failExecute = "Syntax error in FROM clause."; }, "Syntax error in FROM clause."},
      {[](FakeADO& a) { a.failFields = "ADO Name: no name"; }, "error: ADO Name: no name"},
      {[](FakeADO& a) { a.failEof = "ADO EOF: gone"; }, "error: ADO EOF: gone"},
      {[](FakeADO& a) { a.failGetRows = "COM error 0x80004005 (the provider gave no text)"; },
       "error: ADO GetRows: COM error 0x80004005 (the provider gave no text)"},
      {[](FakeADO& a) { a.noArray = true; }, "error: ADO GetRows: no array (VT 3)"},
      {[](FakeADO& a) { a.lockFails = 0x8000FFFFu; }, "error: SafeArrayAccessData: 0x8000FFFF"},
  };
  for (const auto& c : cases) {
    // Every flag is cleared before a case, because each case sets only one.
    ado.failExecute = ado.failFields = ado.failEof = ado.failGetRows = std::nullopt;
    ado.noArray = false;
    ado.lockFails.reset();
    c.set(ado);
    ado.log.clear();
    // An Execute failure comes back as the plain error text; the other failures carry status
    // "error".
    EXPECT_EQ(query(id, "SELECT * FROM t", 10).error, c.want);
    EXPECT_EQ(ado.live, 1) << c.want;  // the connection alone
    // A failed Execute gives no recordset, so there is no close to expect.
    if (!ado.failExecute) {
      EXPECT_EQ(ado.log.back(), "rs.Close") << c.want;
    }
  }
  ado.failExecute = ado.failFields = ado.failEof = ado.failGetRows = std::nullopt;
  ado.noArray = false;
  ado.lockFails.reset();
  EXPECT_EQ(query(id, "SELECT * FROM t", 10).rows.size(), 3u);
  EXPECT_EQ(query(id + 1, "SELECT * FROM t", 10).error, "database is not open");
  Answer tables = answer(call(R"({"n":"DBTables","a":[99]})"));
  EXPECT_EQ(tables.error, "database is not open");
}

TEST_F(DatabaseCalls, CellsReadAsVariantTextWritesThem) {
  // The texts of a query are those of variantText, whatever shortcut the
  // reading takes for plain one-line texts.
  std::vector<Variant> cells;
  // The cells cover leading and trailing spaces, a line break, a tab, the literal's no-break
  // space, non-ASCII bytes, the empty text and a vertical tab.
  for (const char* s : {"plain", " lead", "trail ", "a\r\n b", "x\ty", "\xC2\xA0nbsp", "\xC3\xBC", "", "v\x0B"})
    cells.push_back(text(s));
  Variant number;
  number.vt = 3;
  number.text = " 42";
  // A plain variant with text " 42" checks that the query's text matches whatever variantText
  // makes of it.
  number.plain = true;
  cells.push_back(number);
  Variant real;
  real.vt = platform::kVtR8;
  real.real = 0.5;
  // A real with plain set and unrelated text checks the same thing for a number held in real.
  real.text = "ignored";
  real.plain = true;
  cells.push_back(real);
  ado.fields = {{"V", 202}};
  ado.rows.clear();
  std::vector<std::vector<std::string>> want;
  for (const auto& c : cells) {
    ado.rows.push_back({c});
    want.push_back({variantText(c)});
  }
  EXPECT_EQ(query(open("c", false), "SELECT V FROM t", -1).rows, want);
  // The line break and the space after it fold to one space.
  EXPECT_EQ(want[3][0], "a b");
}

TEST_F(DatabaseCalls, TablesReadTheSchemaRowsetWhole) {
  std::int64_t id = open("c", false);
  ado.table(40);
  ado.log.clear();
  Answer a = answer(call(R"({"n":"DBTables","a":[)" + std::to_string(id) + "]}"));
  EXPECT_EQ(a.rows.size(), 40u);
  EXPECT_FALSE(a.more);
  // DBTables opens a schema recordset first and reads all 40 of its rows, with no More.
  EXPECT_EQ(ado.log.front(), "OpenSchema 20");
}

TEST(VariantText, EveryType) {
  using namespace platform;
  auto v = [](std::uint16_t vt, auto fill) {
    Variant x;
    x.vt = vt;
    fill(x);
    return x;
  };
  auto none = [](Variant&) {};
  // Currency is scaled down by 10^4 with trailing zeros dropped: -1 gives -0.0001 and 12345000
  // gives 1234.5. A whole day number leaves out the time. A decimal with hi = 1 and lo = 0 is
  // 2^64. An unknown VT prints as a decimal number, so 0x200C gives "<VT 8204>".
  const std::pair<Variant, std::string> cases[] = {
      {v(kVtEmpty, none), ""},
      {v(kVtNull, none), ""},
      {v(kVtR4, [](Variant& x) { x.real = static_cast<double>(0.1f); }), "0.1"},
      {v(kVtR8, [](Variant& x) { x.real = 1.0 / 3; }), "0.333333333333333"},
      {v(kVtCy, [](Variant& x) { x.integer = -1; }), "-0.0001"},
      {v(kVtCy, [](Variant& x) { x.integer = 12345000; }), "1234.5"},
      {v(kVtDate, [](Variant& x) { x.real = 45657.5; }), "31.12.2024 12:00"},
      {v(kVtDate, [](Variant& x) { x.real = 45657.0; }), "31.12.2024"},
      {v(kVtBstr, [](Variant& x) { x.text = "two\r\n  lines "; }), "two lines"},
      {v(kVtBool, [](Variant& x) { x.integer = 1; }), "True"},
      {v(kVtBool, [](Variant& x) { x.integer = 0; }), "False"},
      {v(kVtDecimal, [](Variant& x) { x.lo = 1500; x.scale = 3; }), "1.5"},
      {v(kVtDecimal, [](Variant& x) { x.lo = 25; x.scale = 1; x.negative = true; }), "-2.5"},
      {v(kVtDecimal, [](Variant& x) { x.hi = 1; x.lo = 0; }), "18446744073709551616"},
      {v(kVtBinary, [](Variant& x) { x.length = 16; }), "<16 bytes>"},
      {v(3, [](Variant& x) { x.text = "-42"; x.plain = true; }), "-42"},
      {v(20, [](Variant& x) { x.text = "9007199254740993"; x.plain = true; }), "9007199254740993"},
      {v(13, none), "<VT 13>"},
      {v(0x200C, none), "<VT 8204>"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(variantText(in), want) << "VT " << in.vt;
}

TEST(OleMsg, ByWhatTheProviderGave) {
  // text is set on every fault, but only the non-automation case expects it back.
  auto fault = [](bool automation, std::string description, std::uint32_t scode, std::uint32_t code) {
    ComFault f;
    f.automation = automation;
    f.description = std::move(description);
    f.scode = scode;
    f.code = code;
    f.text = "not automation";
    return f;
  };
  // A non-automation fault gives its text. An automation fault gives its trimmed description. An
  // empty or "<nil>" description with scode 0x80040E14 gives the syntax-error text. A blank
  // description with scode 0 gives "COM error" with code.
  const std::pair<ComFault, std::string> cases[] = {
      {fault(false, "ignored", 0, 0), "not automation"},
      {fault(true, "  Syntax error in FROM clause.\r\n", 0x80040E14, 0x80040E14), "Syntax error in FROM clause."},
      {fault(true, "", 0x80040E14, 0x80040E14), "syntax error in the statement (the provider gave no text)"},
      {fault(true, "<nil>", 0x80040E14, 0x80040E14), "syntax error in the statement (the provider gave no text)"},
      {fault(true, " ", 0, 0x80004005), "COM error 0x80004005 (the provider gave no text)"},
  };
  for (const auto& [f, want] : cases) EXPECT_EQ(platform::oleMsg(f), want);
}

}  // namespace
}  // namespace orvik::desk
