#include "policy/db_policy.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "calls/dispatch.h"
#include "calls/json_ref.h"
#include "policy/guard.h"
#include "policy/work_folder.h"
#include "programs/fake_files.h"

namespace orvik::policy {
namespace {

using orvik::testing::FakeFiles;
using DbJson = nlohmann::json;

TEST(SqlParts, BlanksLiteralsAndNames) {
  struct Case {
    const char* query;
    const char* skeleton;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"SELECT 'a;b' FROM t", "SELECT '' FROM t", {}},
      {"SELECT \"x\"\"y\", 'it''s' FROM t", "SELECT '', '' FROM t", {}},
      {"SELECT \"'\" FROM t", "SELECT '' FROM t", {}},  // the other quote does not end it
      {"SELECT [a]]b], `c``d` FROM [x;y.z]", "SELECT [], [] FROM []", {"a]b", "c`d", "x;y.z"}},
      {"SELECT [it's] FROM t", "SELECT [] FROM t", {"it's"}},
      {"SELECT '' FROM t", "SELECT '' FROM t", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    SqlParts p = sqlParts(c.query);
    EXPECT_FALSE(p.error) << c.query;
    EXPECT_EQ(p.skeleton, c.skeleton) << c.query;
    EXPECT_EQ(p.names, c.names) << c.query;
  }
  for (const char* open : {"SELECT 'a", "SELECT \"a''", "SELECT [a", "SELECT `a``", "SELECT 'it''"})
    EXPECT_EQ(sqlParts(open).error, "sql: an unclosed quote or bracket") << open;
}

TEST(CheckSQL, Table) {
  struct Case {
    const char* query;
    bool jet;
    std::optional<std::string> want;
  };
  const std::nullopt_t ok = std::nullopt;
  const Case cases[] = {
      {"SELECT * FROM Adresar", true, ok},
      {"  ((select a from t))", false, ok},
      {"WITH x AS (SELECT 1 AS a) SELECT a FROM x", false, ok},
      {"TRANSFORM Sum(c) SELECT a FROM t GROUP BY a PIVOT b", true, ok},
      {"SELECT 'delete' AS w, [drop] FROM [insert]", false, ok},       // keywords inside literals and names
      {"SELECT * FROM t WHERE a = 'x;y' ;  \r\n", true, ok},          // a semicolon in a literal, one at the end
      {"SELECT 'a--b', '/*' FROM t", false, ok},                       // comment marks in literals
      {"SELECT settled, updated_at, xp FROM sets", false, ok},        // keywords only as whole words
      {"SELECT * FROM t WHERE nextvalue = 1", false, ok},
      {"SELECT * FROM t WHERE x IN (1, 2)", true, ok},
      {"SELECT * FROM t WHERE x IN(SELECT y FROM u)", true, ok},
      {"SELECT * FROM t WHERE b = 'in ''x'''", true, ok},
      {"SELECT a INTO b FROM t", false, "sql: into is not a read"},
      {"select a Into b from t", true, "sql: into is not a read"},
      {"SELECT 1; DROP TABLE t", false, "sql: only one statement"},
      {"SELECT 1;;", false, "sql: only one statement"},
      {"SELECT 1 -- why", false, "sql: no comments"},
      {"SELECT 1 /* x */", false, "sql: no comments"},
      {"SELECT a-- b FROM t", false, "sql: no comments"},
      {"", false, "sql: only SELECT"},
      {"   ", false, "sql: only SELECT"},
      {"DELETE FROM t", false, "sql: only SELECT"},
      {"SELECTED FROM t", false, "sql: only SELECT"},
      {"EXEC sp_who", false, "sql: only SELECT"},
      {"SELECT * FROM t WITH (UPDLOCK)", false, "sql: updlock is not a read"},
      {"SELECT * FROM t WITH (TABLOCKX)", false, "sql: tablockx is not a read"},
      {"SELECT NEXT  VALUE FOR s", false, "sql: next  value is not a read"},
      {"SELECT xp_CmdShell('dir')", false, "sql: xp_cmdshell is not a read"},
      {"SELECT * FROM OPENROWSET('SQLNCLI', 'x', 'y')", false, "sql: openrowset is not a read"},
      {"WITH x AS (SELECT 1 AS a) UPDATE t SET a = 1", false, "sql: update is not a read"},
      {"SELECT 'a", false, "sql: an unclosed quote or bracket"},
      {"SELECT * FROM [t;x]", false, ok},  // only Jet reaches files through names
      {"SELECT * FROM [t;x]", true, "sql: another database file"},
      {"SELECT * FROM [C:\\Data\\other.mdb].[Firmy]", true, "sql: another database file"},
      {"SELECT * FROM `;database=C:\\x.mdb`.t", true, "sql: another database file"},
      {"SELECT * FROM t IN 'C:\\other.mdb'", true, "sql: another database file"},
      {"SELECT * FROM t in\t\"C:\\other.mdb\"", true, "sql: another database file"},
      {"SELECT * FROM t IN''", true, "sql: another database file"},
      {"SELECT * FROM t IN 'C:\\other.mdb'", false, ok},
  };
  for (const auto& c : cases) EXPECT_EQ(checkSQL(c.query, c.jet), c.want) << c.query << (c.jet ? " (Jet)" : "");
}

TEST(SqlServerHost, Forms) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {".", "."},
      {" (local)\\POHODA ", "(local)"},
      {"tcp:Srv,1433", "srv"},
      {"SRV\\SQL,1433", "srv"},
      {"np:\\\\srv\\pipe\\sql\\query", std::nullopt},
      {"\\\\srv\\pipe\\sql\\query", std::nullopt},
      {"lpc:srv", std::nullopt},
      {"srv\\a\\b", std::nullopt},
      {"srv,port", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [ds, host] : cases) EXPECT_EQ(sqlServerHost(ds), host) << ds;
}

// The database rules as the server meets them: through the dispatcher and the
// guard, a refusal comes back in the call's error result.
class DatabaseRules : public ::testing::Test {
 protected:
  void SetUp() override {
    files.addFile("C:\\POHODA\\Pohoda.exe");
    files.addFile("C:\\POHODA\\Data\\firma.mdb");
    files.addDir(kWork);
    files.addFile("C:\\Secret\\x.mdb");
    files.addLink("C:\\POHODA\\out", "C:\\Secret");
    files.addFile("C:\\POHODA\\dbserver.ini", "MainDatabase=StwPh\r\nServer = SRV1\\POHODA\r\n");
    files.addFile("C:\\POHODA\\All\\dbserver.ini", "SQLServer=\"srv2.firma.local,1433\"\r\n");
    FolderSeams fs;
    fs.files = &files;
    fs.env = [](std::string_view) { return std::nullopt; };
    CallSeams cs;
    cs.hostName = [] { return std::string("PC-Eva.firma.local"); };
    guard = std::make_unique<Guard>(kWork, fs, cs, kData);
    guard->approve("C:\\POHODA\\Pohoda.exe");
    using Err = std::tuple<std::int32_t, ErrorValue>;
    t.add("DBOpen", [](const std::string&, bool) { return Err{7, std::nullopt}; });
    t.add("DBQuery", [](std::int32_t, const std::string&, std::int32_t) { return Err{0, std::nullopt}; });
  }

  // "" when the call ran, else the refusal it met.
  std::string refusal(const std::string& name, const DbJson& args) {
    Dispatcher d(t);
    DbJson call{{"n", name}, {"a", args}};
    Reply r = d.dispatchJSON(call.dump(), [this](const GuardQuery& q) { return guard->check(q); });
    if (!r.status.empty()) return r.status + ": " + r.msg;
    auto doc = JsonDoc::parse(r.results.back());
    return doc ? std::string(doc->root().string()) : "?";
  }
  std::string open(const std::string& conn, bool rollback) { return refusal("DBOpen", DbJson{conn, rollback}); }

  FakeFiles files;
  std::unique_ptr<Guard> guard;
  CallTable t;
};

TEST_F(DatabaseRules, ConnectionStrings) {
  const std::string jet = "Provider=Microsoft.Jet.OLEDB.4.0;";
  const std::string sql = "Provider=SQLOLEDB;Integrated Security=SSPI;";
  const std::pair<std::string, std::string> cases[] = {
      {" provider = Microsoft.Jet.OLEDB.4.0 ; DATA Source = C:\\POHODA\\Data\\firma.mdb ;MODE= read ;", ""},
      {jet + "Data Source=C:\\POHODA\\Data\\firma.mdb;Mode=Read;Jet OLEDB:Database Password=x",
       "policy: database: jet oledb:database password is not allowed"},
      {jet + "Data Source=C:\\POHODA\\Data\\firma.mdb;Mode=Share Deny None",
       "policy: database: only the program's data, read-only"},
      {jet + "Data Source=C:\\POHODA\\Data\\firma.mdb", "policy: database: only the program's data, read-only"},
      {jet + "Data Source=C:\\Secret\\x.mdb;Mode=Read", "policy: database: only the program's data, read-only"},
      {jet + "Data Source=C:\\POHODA\\out\\x.mdb;Mode=Read", "policy: database: only the program's data, read-only"},
      {jet + "Data Source=C:\\POHODA\\Data\\firma.mdb;Mode=Read;data source=C:\\Secret\\x.mdb",
       "policy: database: data source given twice"},
      {"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=C:\\POHODA\\Data\\firma.mdb;Mode=Read",
       "policy: database: unknown provider"},
      {"Data Source=C:\\POHODA\\Data\\firma.mdb;Mode=Read", "policy: database: unknown provider"},
      {"Provider=SQLOLEDB.1;Data Source=.", "policy: database: unknown provider"},
  };
  for (const auto& [conn, want] : cases) EXPECT_EQ(open(conn, false), want) << conn;
  EXPECT_EQ(open(sql + "Data Source=.", false), "policy: database: SQL Server only in a rolled-back transaction");
}

TEST_F(DatabaseRules, SQLServerOnlyOnThisComputerOrTheProgramsServer) {
  const std::string sql = "Provider=SQLOLEDB;Integrated Security=SSPI;Initial Catalog=StwPh_1;";
  const std::pair<std::string, std::string> cases[] = {
      {sql + "Data Source=.", ""},
      {sql + "Data Source=(local)\\POHODA", ""},
      {sql + "Data Source=localhost,1433", ""},
      {sql + "Data Source=PC-EVA\\SQLEXPRESS", ""},              // its own name
      {sql + "Data Source=pc-eva.firma.local", ""},
      {sql + "Data Source=srv1\\OTHER", ""},                      // the program's dbserver.ini
      {sql + "Data Source=tcp:SRV2.firma.local", ""},             // ... and its All folder's
      {sql, ""},                                                  // no data source: this computer
      {sql + "Application Name=orvik;Data Source=.", ""},
      {sql + "Data Source=attacker.example.com", "policy: database: the server is not the program's"},
      {sql + "Data Source=srv1.evil", "policy: database: the server is not the program's"},
      {sql + "Data Source=np:\\\\srv1\\pipe\\sql\\query", "policy: database: the server is not the program's"},
      {sql + "Data Source=\\\\attacker\\pipe\\sql\\query", "policy: database: the server is not the program's"},
      {sql + "Data Source=", "policy: database: the server is not the program's"},
      {sql + "Data Source=.;User ID=sa", "policy: database: user id is not allowed"},
      {sql + "Data Source=.;Network Address=attacker", "policy: database: network address is not allowed"},
  };
  for (const auto& [conn, want] : cases) EXPECT_EQ(open(conn, true), want) << conn;
}

TEST_F(DatabaseRules, QueriesByTheConnectionsKind) {
  guard->opened(3, true);
  guard->opened(4, false);
  auto query = [&](std::int32_t id, const std::string& q) { return refusal("DBQuery", DbJson{id, q, 10}); };
  EXPECT_EQ(query(3, "SELECT * FROM [a;b]"), "policy: sql: another database file");
  EXPECT_EQ(query(4, "SELECT * FROM [a;b]"), "");
  EXPECT_EQ(query(4, "SELECT a INTO b FROM t"), "policy: sql: into is not a read");
  EXPECT_EQ(query(3, "SELECT 'x;delete' FROM t"), "");
  EXPECT_EQ(query(5, "SELECT 1"), "policy: database: not one opened for the chosen program");
}

}  // namespace
}  // namespace orvik::policy
