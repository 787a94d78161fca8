// The database operations against the stand-in ADO (tools/ado_standin): the
// agent's own code from CLSIDFromProgID on, on the executor's thread, over
// tables a test writes.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <variant>
#include <nlohmann/json.hpp>

#include "calls/executor.h"
#include "desktop/db_calls.h"
#include "identity/temp_dir.h"
#include "policy/folders.h"

namespace orvik::desk {
namespace {

using DbJson = nlohmann::json;

// The stand-in, registered as "ADODB.Connection" while the suite runs.
struct AdoStandin {
  // These export pointers stay null until load finds them. Tests call log, reset and live only
  // after load has returned true.
  HMODULE dll = nullptr;
  int (*log)(char*, int) = nullptr;
  void (*reset)() = nullptr;
  long (*live)() = nullptr;
  HRESULT(STDAPICALLTYPE* unregister)() = nullptr;

  // The FARPROC from GetProcAddress is cast through void* to the pointer's own type. A missing
  // export leaves it null.
  template <class F>
  void find(F& f, const char* name) {
    f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  }
  // load returns true only if the DLL loads, all five exports are found and DllRegisterServer
  // succeeds.
  bool load() {
    dll = LoadLibraryW(L"ado_standin.dll");
    if (!dll) return false;
    HRESULT(STDAPICALLTYPE * reg)() = nullptr;
    find(reg, "DllRegisterServer");
    find(unregister, "DllUnregisterServer");
    find(log, "AdoStandinLog");
    find(reset, "AdoStandinReset");
    find(live, "AdoStandinLive");
    return reg && unregister && log && reset && live && SUCCEEDED(reg());
  }
  // The first call, with a null buffer, gives the log's length. The buffer gets one extra
  // character, and resize keeps only what the second call reports.
  std::string calls() const {
    std::string out(static_cast<size_t>(log(nullptr, 0)) + 1, '\0');
    out.resize(static_cast<size_t>(log(out.data(), static_cast<int>(out.size()))));
    return out;
  }
};

AdoStandin& standin() {
  static AdoStandin s;
  return s;
}

// The values become the single row of a table, [[...]].
DbJson cells(std::initializer_list<DbJson> c) { return DbJson::array({DbJson(c)}); }

DbJson fieldsOf(std::initializer_list<std::pair<const char*, int>> f) {
  DbJson out = DbJson::array();
  for (const auto& [name, type] : f) out.push_back({{"name", name}, {"type", type}});
  return out;
}

// Builds n rows of the form [i, "row i"].
DbJson numbered(int n) {
  DbJson rows = DbJson::array();
  for (int i = 0; i < n; ++i) rows.push_back({i, "row " + std::to_string(i)});
  return rows;
}

class AdoStandinDatabases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registered_ = standin().load(); }
  static void TearDownTestSuite() {
    // Unregisters only if load found the export.
    if (standin().unregister) standin().unregister();
  }

  // Every test writes its own data files into a fresh temporary folder, so no table state carries
  // over between tests.
  void SetUp() override {
    if (!registered_) GTEST_SKIP() << "the ADO stand-in could not be registered (ado_standin.dll beside the tests)";
    DbJson tables;
    tables["Ten"] = {{"fields", fieldsOf({{"ID", 3}, {"Name", 202}})}, {"rows", numbered(10)}};
    tables["Eleven"] = {{"fields", fieldsOf({{"ID", 3}, {"Name", 202}})}, {"rows", numbered(11)}};
    tables["Empty"] = {{"fields", fieldsOf({{"Amount", 6}, {"Issued", 7}})}, {"rows", DbJson::array()}};
    tables["Types"] = {
        {"fields", fieldsOf({{"Null", 202}, {"Empty", 202}, {"R4", 4}, {"R8", 5}, {"Cy", 6}, {"Date", 7},
                             {"Text", 203}, {"Yes", 11}, {"No", 11}, {"Dec", 131}, {"NegDec", 131}, {"Bin", 205},
                             {"I4", 3}, {"I8", 20}, {"I2", 2}, {"UI1", 17}, {"Unknown", 13}})},
        {"rows", cells({nullptr, {{"empty", true}}, {{"r4", 0.1}}, {{"r8", 1.0 / 3}}, {{"cy", -1}},
                        {{"date", 45657.5}}, "two\r\n  lines", true, false, {{"dec", 1500}, {"scale", 3}},
                        {{"dec", 25}, {"scale", 1}, {"neg", true}}, {{"bytes", 16}}, 42,
                        {{"i8", 9007199254740993LL}}, {{"i2", -7}}, {{"ui1", 255}}, {{"unknown", true}}})}};
    tables["Broken"] = {{"fields", fieldsOf({{"A", 3}})}, {"rows", numbered(3)}, {"getRows", "fail"}};
    tables["Scalar"] = {{"fields", fieldsOf({{"A", 3}})}, {"rows", numbered(3)}, {"getRows", "noarray"}};
    tables["Locked"] = {{"fields", fieldsOf({{"A", 3}})}, {"rows", numbered(3)}, {"getRows", "nolock"}};
    tables["Nameless"] = {{"fields", fieldsOf({{"A", 3}})}, {"rows", numbered(3)}, {"failField", "Name"}};
    tables["Big"] = {{"fields", fieldsOf({{"A", 3}, {"B", 202}})}, {"generate", {{"rows", 70000}}}};
    DbJson failures;
    // Failures are keyed by the exact statement text a query sends.
    failures["SELECT bad"] = {{"scode", "0x80040E14"}};
    failures["SELECT worse"] = {{"scode", "0x80040E14"}, {"errors", {"Syntax error in FROM clause."}}};
    failures["SELECT other"] = {{"scode", "0x80004005"}, {"description", "  disk full \r\n"}, {"errors", {" "}}};
    write("data.json", {{"tables", tables}, {"failures", failures}});
    write("noopen.json", {{"failOpen", {{"scode", "0x80004005"}, {"description", "Could not find installable ISAM."}}}});
    write("notrans.json", {{"failBeginTrans", {{"scode", "0x800A0CB3"}, {"description", "not supported"}}}});
    // The log is reset before the executor is built, so calls() shows only what this test caused.
    standin().reset();
    ex = std::make_unique<Executor>(table());
  }

  void TearDown() override {
    if (!ex) return;
    // Ids 1 to 19 cover every number these tests open.
    for (std::int32_t id = 1; id < 20; ++id) ex->closeDB(id);  // no COM object outlives its thread
    ex.reset();
  }

  void write(const std::string& name, const DbJson& j) { std::ofstream(dir.file(name)) << j.dump(); }
  std::string conn(const std::string& name) { return "Provider=SQLOLEDB;Data Source=" + dir.file(name); }

  CallTable table() {
    CallTable t;
    addDatabaseOperations(t, *db);
    return t;
  }
  // run sends a call through the executor with a default CallGuard and parses the JSON reply.
  DbJson run(const std::string& name, const DbJson& args) {
    std::string reply = ex->doJSON(DbJson{{"n", name}, {"a", args}}.dump(), CallGuard());
    return DbJson::parse(reply);
  }
  // The id, or the error.
  std::variant<std::int64_t, std::string> open(const std::string& file, bool rollback) {
    // DBOpen answers r as [id, error]; the id counts only when the error is empty.
    DbJson r = run("DBOpen", {conn(file), rollback});
    std::string err = r["r"][1].get<std::string>();
    if (!err.empty()) return err;
    return r["r"][0].get<std::int64_t>();
  }
  // The table, or "status: message", or the error result.
  DbJson query(std::int64_t id, const std::string& sql, std::int64_t maxRows) {
    DbJson r = run("DBQuery", {id, sql, maxRows});
    if (r.contains("s")) return r["s"].get<std::string>() + ": " + r["m"].get<std::string>();
    if (!r["r"][1].get<std::string>().empty()) return r["r"][1];
    return r["r"][0];
  }

  // The members are declared so that ex is destroyed before db, and both before dir.
  // TablesAndTheCap resets ex before it replaces db and builds a new table.
  static inline bool registered_ = false;
  orvik::testing::TempDir dir;
  std::unique_ptr<Databases> db = std::make_unique<Databases>();
  std::unique_ptr<Executor> ex;
};

TEST_F(AdoStandinDatabases, NumberingAndTheRolledBackTransaction) {
  // Opening with rollback gives 1 and without gives 2. After 1 is closed, the next opening gets 3,
  // so numbers are not reused.
  EXPECT_EQ(open("data.json", true), (std::variant<std::int64_t, std::string>(1)));
  EXPECT_EQ(open("data.json", false), (std::variant<std::int64_t, std::string>(2)));
  run("DBClose", {1});
  EXPECT_EQ(open("data.json", false), (std::variant<std::int64_t, std::string>(3)));
  // The log starts with the first connection's whole opening sequence, including the 60-second
  // command timeout.
  EXPECT_EQ(standin().calls().rfind(
                "conn.New\nconn.Open " + conn("data.json") + "\nconn.CommandTimeout=60\nconn.BeginTrans\n", 0),
            0u);
  std::string calls = standin().calls();
  EXPECT_NE(calls.find("conn.BeginTrans\nconn.New"), std::string::npos);  // only the first began one
  // Closing 1 rolls back the transaction begun when it was opened, then closes and releases the
  // connection.
  EXPECT_NE(calls.find("conn.RollbackTrans\nconn.Close\nconn.Release\n"), std::string::npos);
  standin().reset();
  run("DBClose", {2});
  // The second close of 2 logs nothing, so the log holds exactly one close-and-release pair for 2
  // and one for 3.
  run("DBClose", {2});
  run("DBClose", {3});
  EXPECT_EQ(standin().calls(), "conn.Close\nconn.Release\nconn.Close\nconn.Release\n");
  EXPECT_EQ(standin().live(), 0);
}

TEST_F(AdoStandinDatabases, MaxRowsAndMore) {
  std::int64_t id = std::get<std::int64_t>(open("data.json", false));
  struct Case {
    const char* table;
    int maxRows;
    size_t rows;
    bool more;
  };
  // Max 10 over 10 rows gives no More; over 11 rows it gives More. Max 0 returns no rows but More,
  // because rows exist. Max -1 takes every row. Max 40000 of Big's 70000 gives More.
  for (const Case& c : {Case{"Ten", 10, 10, false}, Case{"Eleven", 10, 10, true}, Case{"Ten", 0, 0, true},
                        Case{"Eleven", -1, 11, false}, Case{"Big", -1, 70000, false}, Case{"Big", 40000, 40000, true}}) {
    standin().reset();
    DbJson t = query(id, std::string("SELECT * FROM ") + c.table, c.maxRows);
    ASSERT_TRUE(t.is_object()) << t.dump();
    EXPECT_EQ(t["Rows"].size(), c.rows) << c.table << " " << c.maxRows;
    EXPECT_EQ(t["More"], c.more) << c.table << " " << c.maxRows;
    // Every query closes and releases its recordset, whatever the row limit.
    EXPECT_NE(standin().calls().find("rs.Close\nrs.Release\n"), std::string::npos);
  }
  DbJson t = query(id, "SELECT * FROM Eleven", 2);
  // Cells come back as texts, so the ID is "0" rather than 0.
  EXPECT_EQ(t["Rows"], DbJson::parse(R"([["0","row 0"],["1","row 1"]])"));
  EXPECT_EQ(t["Names"], DbJson::parse(R"(["ID","Name"])"));
  EXPECT_EQ(t["Types"], DbJson::parse("[3,202]"));
  t = query(id, "SELECT * FROM Big", 70000);
  EXPECT_EQ(t["Rows"][69999], DbJson::parse(R"(["6999900","row 69999 field 1"])"));
  // After all the queries only the connection is alive.
  EXPECT_EQ(standin().live(), 1);  // the connection alone
}

TEST_F(AdoStandinDatabases, EmptyResultHasNamesAndTypes) {
  std::int64_t id = std::get<std::int64_t>(open("data.json", false));
  DbJson t = query(id, "SELECT * FROM Empty", 10);
  // A query with no rows still answers the field names and types.
  EXPECT_EQ(t, DbJson::parse(R"({"Names":["Amount","Issued"],"Types":[6,7],"Rows":[],"More":false})"));
}

TEST_F(AdoStandinDatabases, EveryVariantTypesText) {
  std::int64_t id = std::get<std::int64_t>(open("data.json", false));
  DbJson t = query(id, "SELECT * FROM Types", -1);
  ASSERT_TRUE(t.is_object()) << t.dump();
  // Null and empty both read as "". A line break with its following spaces folds to one space. A
  // decimal of 1500 with scale 3 reads as 1.5. Binary shows only its byte count, and an unknown
  // type shows its VT number. The 8-byte integer 2^53+1 stays exact.
  EXPECT_EQ(t["Rows"][0], DbJson::parse(R"(["", "", "0.1", "0.333333333333333", "-0.0001", "31.12.2024 12:00",
      "two lines", "True", "False", "1.5", "-2.5", "<16 bytes>", "42", "9007199254740993", "-7", "255", "<VT 13>"])"));
  EXPECT_EQ(t["Types"], DbJson::parse("[202,202,4,5,6,7,203,11,11,131,131,205,3,20,2,17,13]"));
}

TEST_F(AdoStandinDatabases, FailureTexts) {
  std::int64_t id = std::get<std::int64_t>(open("data.json", false));
  // A provider description is trimmed, and a blank error list is ignored. Statement failures come
  // back as the call's error text. Failures while reading rows come back with status "error",
  // which query shows as "error: ..." in front.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT bad", "syntax error in the statement (the provider gave no text)"},
      {"SELECT worse", "Syntax error in FROM clause."},
      {"SELECT other", "disk full"},
      {"SELECT * FROM Missing", "no table missing"},
      {"SELECT * FROM Broken", "error: ADO GetRows: the rows could not be fetched"},
      {"SELECT * FROM Scalar", "error: ADO GetRows: no array (VT 3)"},
      {"SELECT * FROM Locked", "error: SafeArrayAccessData: 0x8000FFFF"},
      {"SELECT * FROM Nameless", "error: ADO Name: no name"},
  };
  for (const auto& [sql, want] : cases) {
    standin().reset();
    EXPECT_EQ(query(id, sql, 10), want) << sql;
    // The recordset closed and released; the connection keeps its number.
    if (std::string(want).rfind("error: ", 0) == 0) {
      EXPECT_NE(standin().calls().find("rs.Close\nrs.Release\n"), std::string::npos) << sql;
    }
    EXPECT_EQ(standin().live(), 1) << sql;
  }
  EXPECT_EQ(query(id, "SELECT * FROM Ten", 1)["Rows"].size(), 1u);
  // id + 1 was never opened.
  EXPECT_EQ(query(id + 1, "SELECT * FROM Ten", 1), "database is not open");
  // A failed Open passes the provider's description through. A failed BeginTrans is prefixed "no
  // transaction: ". Neither leaves an object alive besides the first connection.
  EXPECT_EQ(open("noopen.json", false), (std::variant<std::int64_t, std::string>("Could not find installable ISAM.")));
  EXPECT_EQ(open("notrans.json", true), (std::variant<std::int64_t, std::string>("no transaction: not supported")));
  EXPECT_EQ(standin().live(), 1);
}

TEST_F(AdoStandinDatabases, TablesAndTheCap) {
  std::int64_t id = std::get<std::int64_t>(open("data.json", false));
  DbJson r = run("DBTables", {id});
  ASSERT_EQ(r["r"][1], "");
  std::vector<std::string> names;
  // Column 2 of a table row is the table's name. data.json holds nine tables.
  for (const auto& row : r["r"][0]["Rows"]) names.push_back(row[2]);
  EXPECT_EQ(names.size(), 9u);
  EXPECT_NE(std::find(names.begin(), names.end(), "Types"), names.end());
  // A null catalog cell reads as "".
  EXPECT_EQ(r["r"][0]["Rows"][0][0], "");  // a null catalog
  run("DBClose", {id});
  ex.reset();

  // An answer of 70000 rows against a cap of 256 KiB ends early, with More.
  db = std::make_unique<Databases>(platform::newDbConnection, 256 << 10);
  ex = std::make_unique<Executor>(table());
  id = std::get<std::int64_t>(open("data.json", false));
  DbJson t = query(id, "SELECT * FROM Big", -1);
  EXPECT_TRUE(t["More"]);
  EXPECT_GT(t["Rows"].size(), 5000u);
  EXPECT_LT(t["Rows"].size(), 20000u);
  EXPECT_LE(t["Rows"].dump().size(), size_t(256) << 10);  // the rows' JSON within the cap
}

TEST_F(AdoStandinDatabases, OmegaCompaniesThroughADO) {
  // jetRows reads Omega's list of companies through the same ADO.
  DbJson companies = {{"fields", fieldsOf({{"C100_AdresarSuboru", 202}, {"C101_MenoSuboru", 202}})},
                    {"rows", DbJson::parse(R"([[" D:\\Firmy\\Alfa ", "alfa.mdb"], ["E:\\", "beta.mdb"],
                                             ["Firmy\\Gama", "g.mdb"], [null, "x.mdb"]])")}};
  // The companies file is written beside the program path that omegaFolders is given.
  write("Omega.mdb", {{"tables", {{"T002_PripojeneFirmy", companies}}}});
  // The folder lookup runs ADO on this test's thread, not the executor's, so COM is set up here.
  // It is undone only if CoInitializeEx succeeded.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  policy::FolderSeams seams;
  std::string exe = dir.file("Omega.exe");
  // The expected list holds a folder with its spaces trimmed, a root folder joined with its file
  // name, and a relative folder resolved beside the program. The row with a null folder gives no
  // entry.
  EXPECT_EQ(policy::omegaFolders(exe, seams),
            (std::vector<std::string>{"D:\\Firmy\\Alfa", "E:\\beta.mdb", dir.file("Firmy\\Gama")}));
  if (SUCCEEDED(hr)) CoUninitialize();
  std::string calls = standin().calls();
  EXPECT_NE(calls.find("conn.Open Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + dir.file("Omega.mdb") + ";Mode=Read;"),
            std::string::npos);
  EXPECT_NE(calls.find("conn.Close\nconn.Release"), std::string::npos);
}

}  // namespace
}  // namespace orvik::desk
