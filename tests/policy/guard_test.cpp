#include "policy/guard.h"

#include <gtest/gtest.h>

#include <map>

#include "programs/fake_files.h"
#include "policy/work_folder.h"

namespace orvik::policy {
namespace {

using orvik::testing::FakeFiles;
using platform::AutoArg;
using platform::AutoRef;
using platform::AutoValue;

class FakeClock : public platform::Clock {
 public:
  std::int64_t now = 1'800'000'000'000'000'000;
  std::int64_t nowNs() override { return now; }
  bool sleep(std::chrono::nanoseconds d, const CancelToken&) override {
    now += d.count();
    return false;
  }
};

constexpr std::int64_t kSecond = 1'000'000'000;

// An ADO connection over a table of rows, recording what it was asked.
struct FakeADO {
  std::vector<std::vector<AutoValue>> rows;
  std::vector<std::string> log;
  bool failOpen = false, failExecute = false;
  int live = 0;  // objects not yet released

  struct Obj : platform::AutoObject {
    FakeADO* ado;
    std::string kind;
    size_t at = 0;  // the recordset's current row
    std::int64_t index = 0;
    Obj(FakeADO* a, std::string k, std::int64_t i = 0) : ado(a), kind(std::move(k)), index(i) { ++ado->live; }
    ~Obj() override { --ado->live; }

    static AutoValue obj(AutoRef o) {
      AutoValue v;
      v.kind = AutoValue::Kind::object;
      v.object = std::move(o);
      return v;
    }
    Result<AutoValue> call(const std::string& m, const std::vector<AutoArg>& args) override {
      ado->log.push_back(kind + "." + m);
      if (kind == "conn" && m == "Open") {
        if (ado->failOpen) return fail("Open: 0x80004005");
        ado->log.push_back(std::get<std::string>(args.at(0)));
        return AutoValue{};
      }
      if (kind == "conn" && m == "Execute") {
        if (ado->failExecute) return fail("Execute: 0x80040e37");
        ado->log.push_back(std::get<std::string>(args.at(0)));
        return obj(std::make_shared<Obj>(ado, "rs"));
      }
      if (kind == "conn" && m == "Close") return AutoValue{};
      if (kind == "rs" && m == "MoveNext") {
        ++rs()->at;
        return AutoValue{};
      }
      return fail(m + ": unknown");
    }
    Result<AutoValue> get(const std::string& p, const std::vector<AutoArg>& args) override {
      if (kind == "rs" && p == "Fields") {
        auto f = std::make_shared<Obj>(ado, "fields");
        f->parent = this;
        return obj(f);
      }
      if (kind == "rs" && p == "EOF") {
        AutoValue v;
        v.kind = AutoValue::Kind::boolean;
        v.boolean = at >= ado->rows.size();
        return v;
      }
      if (kind == "fields" && p == "Count") {
        AutoValue v;
        v.kind = AutoValue::Kind::integer;
        v.integer = ado->rows.empty() ? 2 : static_cast<std::int64_t>(ado->rows[0].size());
        return v;
      }
      if (kind == "fields" && p == "Item") {
        auto f = std::make_shared<Obj>(ado, "field", std::get<std::int64_t>(args.at(0)));
        f->parent = parent;
        return obj(f);
      }
      if (kind == "field" && p == "Value") return ado->rows.at(parent->at).at(static_cast<size_t>(index));
      return fail(p + ": unknown");
    }
    Obj* parent = nullptr;  // the recordset
    Obj* rs() { return this; }
  };

  FolderSeams::Factory factory() {
    return [this](const std::string& progId) -> Result<AutoRef> {
      log.push_back("create " + progId);
      return AutoRef(std::make_shared<Obj>(this, "conn"));
    };
  }
};

AutoValue text(const std::string& s) {
  AutoValue v;
  v.kind = AutoValue::Kind::text;
  v.text = s;
  return v;
}

class GuardTest : public ::testing::Test {
 protected:
  FolderSeams seams() {
    FolderSeams s;
    s.files = &files;
    s.clock = &clock;
    s.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    s.createObject = ado.factory();
    return s;
  }

  FakeFiles files;
  FakeClock clock;
  FakeADO ado;
  std::map<std::string, std::string> env{{"ProgramData", "C:\\ProgramData"}};
};

TEST_F(GuardTest, ApproveStormwareFolders) {
  files.addFile("C:\\POHODA\\Pohoda.exe");
  files.addFile("C:\\POHODA\\PhDir.ini", "[Dirs]\r\nDATA = Data\\Firmy \r\nAll=\"D:\\Spolocne\"\r\nData=ignored\r\n");
  Guard g(std::string(kWork) + "\\");
  EXPECT_EQ(g.writeFolder(), kWork);
  EXPECT_FALSE(g.readable("C:\\POHODA\\Pohoda.exe"));  // nothing chosen yet
  EXPECT_EQ(g.target().exe, "");

  Guard guard(kWork, seams());
  EXPECT_TRUE(guard.approve("c:/POHODA//Pohoda.exe").empty());
  EXPECT_EQ(guard.readFolders(), (std::vector<std::string>{"c:\\POHODA", kWork, "c:\\POHODA\\Data\\Firmy",
                                                            "D:\\Spolocne", "C:\\ProgramData\\STORMWARE"}));
  Target t = guard.target();
  EXPECT_EQ(t.exe, "c:\\POHODA\\Pohoda.exe");
  EXPECT_EQ(t.product, "");
  EXPECT_TRUE(guard.readable("C:\\POHODA\\Data\\Firmy\\x.mdb"));
  EXPECT_TRUE(guard.readable("D:\\Spolocne\\a.txt"));
  EXPECT_FALSE(guard.readable("C:\\POHODA_SK\\Pohoda.exe"));
  EXPECT_FALSE(guard.readable("C:\\POHODA\\..\\Windows\\win.ini"));
  EXPECT_FALSE(guard.readable("C:POHODA\\Pohoda.exe"));
}

TEST_F(GuardTest, ApproveOtherProducts) {
  Guard guard(kWork, seams());
  guard.approve("C:\\KROS\\Olymp\\Olymp.exe");
  EXPECT_EQ(guard.readFolders(), (std::vector<std::string>{"C:\\KROS\\Olymp", kWork}));
  EXPECT_EQ(guard.target().product, "olymp");

  guard.approve("flexi:https://f.example:5434/c/a");
  EXPECT_EQ(guard.readFolders(), std::vector<std::string>{kWork});
  EXPECT_EQ(guard.target().exe, "flexi:https://f.example:5434/c/a");
  EXPECT_EQ(guard.target().product, "flexi");

  env.clear();
  files.addFile("C:\\PAMICA\\PhDir.ini", "Data=C:\\PamData");
  Guard pamica(kWork, seams());
  pamica.approve("C:\\PAMICA\\StwPam.exe");
  EXPECT_EQ(pamica.readFolders(), (std::vector<std::string>{"C:\\PAMICA", kWork, "C:\\PamData"}));
}

TEST_F(GuardTest, OpenedDatabasesGoBackAtTheNextApprove) {
  Guard guard(kWork, seams());
  guard.approve("C:\\POHODA\\Pohoda.exe");
  guard.opened(7, true);
  guard.opened(3, false);
  guard.opened(7, false);
  EXPECT_EQ(guard.approve("C:\\KROS\\Omega\\Omega.exe"), (std::vector<std::int64_t>{3, 7}));
  EXPECT_TRUE(guard.approve("C:\\KROS\\Omega\\Omega.exe").empty());
}

TEST_F(GuardTest, LinksOutOfAReadableFolderAreRefused) {
  files.addFile("C:\\POHODA\\Pohoda.exe");
  files.addFile("C:\\Users\\eva\\secret.txt");
  files.addLink("C:\\POHODA\\escape", "C:\\Users\\eva");
  files.addFile("E:\\Data\\firma.mdb");
  files.addLink("C:\\POHODA\\Data", "E:\\Data");
  Guard guard(kWork, seams());
  guard.approve("C:\\POHODA\\Pohoda.exe");
  EXPECT_FALSE(guard.readable("C:\\POHODA\\escape\\secret.txt"));
  EXPECT_FALSE(guard.readable("C:\\POHODA\\Data\\firma.mdb"));
  // Missing files are left to the operation, which reports them missing.
  EXPECT_TRUE(guard.readable("C:\\POHODA\\new.txt"));
  // A readable folder that is itself a link stays readable through it.
  files.addFile("F:\\Work\\out.txt");
  files.addLink(kWork, "F:\\Work");
  EXPECT_TRUE(guard.readable(std::string(kWork) + "\\out.txt"));
}

TEST_F(GuardTest, OmegaCompanies) {
  ado.rows = {
      {text(" D:\\Firmy\\Alfa "), text("alfa.mdb")},
      {text("E:\\"), text("beta.mdb")},      // a drive root: only the file
      {text("Firmy\\Gama"), text("g.mdb")},   // relative to the program
      {text(""), text("x.mdb")},              // no folder
      {AutoValue{}, text("y.mdb")},           // null
  };
  Guard guard(kWork, seams());
  guard.approve("C:\\KROS\\Omega\\Omega.exe");
  EXPECT_TRUE(guard.readable("D:\\Firmy\\Alfa\\2024\\data.dat"));
  EXPECT_TRUE(guard.readable("E:\\beta.mdb"));
  EXPECT_FALSE(guard.readable("E:\\other.mdb"));
  EXPECT_TRUE(guard.readable("C:\\KROS\\Omega\\Firmy\\Gama\\g.dat"));
  EXPECT_FALSE(guard.readable("D:\\Firmy\\Alfa\\..\\Beta\\x"));
  EXPECT_EQ(ado.log.at(0), "create ADODB.Connection");
  EXPECT_EQ(ado.log.at(2), "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\KROS\\Omega\\Omega.mdb;Mode=Read;");
  EXPECT_EQ(ado.log.at(4), "SELECT C100_AdresarSuboru, C101_MenoSuboru FROM T002_PripojeneFirmy");
  EXPECT_EQ(ado.log.back(), "conn.Close");
  EXPECT_EQ(ado.live, 0);

  // The list is read again only when it is older than 10 seconds.
  size_t reads = ado.log.size();
  ado.rows = {{text("H:\\Nova"), text("n.mdb")}};
  EXPECT_FALSE(guard.readable("H:\\Nova\\n.mdb"));
  EXPECT_EQ(ado.log.size(), reads);
  clock.now += 11 * kSecond;
  EXPECT_TRUE(guard.readable("H:\\Nova\\n.mdb"));
  EXPECT_FALSE(guard.readable("D:\\Firmy\\Alfa\\x"));

  // A new program forgets the companies.
  guard.approve("C:\\KROS\\Olymp\\Olymp.exe");
  EXPECT_FALSE(guard.readable("H:\\Nova\\n.mdb"));
}

TEST_F(GuardTest, JetRowsFailuresGiveNoRows) {
  FolderSeams s = seams();
  ado.rows = {{text("a"), text("b")}};
  EXPECT_EQ(jetRows("C:\\x.mdb", "SELECT 1", s), (std::vector<std::vector<std::string>>{{"a", "b"}}));
  ado.failExecute = true;
  EXPECT_TRUE(jetRows("C:\\x.mdb", "SELECT 1", s).empty());
  EXPECT_EQ(ado.log.back(), "conn.Close");  // closed on the way out
  ado.failOpen = true;
  ado.log.clear();
  EXPECT_TRUE(jetRows("C:\\x.mdb", "SELECT 1", s).empty());
  EXPECT_EQ(ado.log.back(), "conn.Open");  // never opened, so never closed
  EXPECT_EQ(ado.live, 0);
  s.createObject = [](const std::string&) -> Result<AutoRef> { return fail("0x8002801d"); };
  EXPECT_TRUE(jetRows("C:\\x.mdb", "SELECT 1", s).empty());
}

TEST_F(GuardTest, JetRowsStopAtTheLimit) {
  ado.rows.assign(10005, {text("r")});
  auto rows = jetRows("C:\\x.mdb", "SELECT 1", seams());
  EXPECT_EQ(rows.size(), 10000u);
}

TEST_F(GuardTest, Database) {
  files.addFile("C:\\POHODA\\Pohoda.exe");
  files.addFile("C:\\POHODA\\Data\\StwPh_123_2024.mdb");
  files.addFile("C:\\POHODA\\All\\dbserver.ini", "MainDatabase=StwPh_SQL\r\n");
  Guard guard(kWork, seams());
  guard.approve("C:\\POHODA\\Pohoda.exe");
  EXPECT_EQ(guard.database("StwPh_123_2024"), "StwPh_123_2024.mdb");
  EXPECT_EQ(guard.database("firma.mdb"), "firma.mdb");
  EXPECT_EQ(guard.database("C:\\x.y\\firma"), "StwPh_SQL_C:\\x.y\\firma");
  EXPECT_EQ(guard.database("Firma_2024"), "StwPh_SQL_Firma_2024");
  EXPECT_EQ(guard.database("stwph_sql_Firma_2024"), "stwph_sql_Firma_2024");
  files.addFile("C:\\POHODA\\dbserver.ini", "MainDatabase=bad name;drop\r\n");
  EXPECT_EQ(guard.database("Firma_2024"), "StwPh_SQL_Firma_2024");
  files.addFile("C:\\POHODA\\dbserver.ini", "MainDatabase=Main\r\n");
  EXPECT_EQ(guard.database("Firma_2024"), "Main_Firma_2024");
  // ".." never reaches the files; the name is only passed on.
  EXPECT_EQ(guard.database("..\\Data\\StwPh_123_2024"), "Main_..\\Data\\StwPh_123_2024");
}

TEST_F(GuardTest, IniValueAndSystemFolders) {
  FolderSeams s = seams();
  files.addFile("C:\\a.ini", "\xEF\xBB\xBF  data = \"C:\\x\" \n=nothing\nKey==v=\n");
  EXPECT_EQ(iniValue("C:\\a.ini", "DATA", s), "C:\\x");
  EXPECT_EQ(iniValue("C:\\a.ini", "key", s), "=v=");
  EXPECT_EQ(iniValue("C:\\a.ini", "", s), "nothing");
  EXPECT_EQ(iniValue("C:\\missing.ini", "data", s), "");
  files.addFile("C:\\cp.ini", "Data=C:\\\xDA\xE8tov\xE1n\xED\r\n");  // Windows-1250
  EXPECT_EQ(iniValue("C:\\cp.ini", "Data", s), "C:\\Účtování");
  env = {{"windir", "C:\\WINDOWS"}, {"SystemRoot", "C:\\Windows"}, {"ProgramW6432", "C:\\Program Files"}};
  EXPECT_EQ(systemFolders(seams()), (std::vector<std::string>{"C:\\Windows", "C:\\WINDOWS", "C:\\Program Files"}));
}

TEST_F(GuardTest, FreshPDF) {
  env["USERPROFILE"] = "C:\\Users\\eva";
  FolderSeams s = seams();
  std::int64_t now = clock.now;
  files.addFile("C:\\Users\\eva\\Desktop\\faktura.PDF", "%PDF", now - 60 * kSecond);
  files.addFile("C:\\Users\\eva\\Documents\\Firma\\old.pdf", "%PDF", now - 121 * kSecond);
  files.addFile("C:\\Users\\eva\\OneDrive\\new.pdf", "%PDF", now - kSecond);
  files.addFile("C:\\Users\\eva\\Downloads\\new.pdf", "%PDF", now);
  files.addFile("C:\\Users\\eva\\Desktop\\new.txt", "x", now);
  files.addFile("C:\\Users\\eva\\Desktop\\future.pdf", "x", now + 3600 * kSecond);
  files.addDir("C:\\Users\\eva\\Desktop\\folder.pdf");
  files.addDevice("C:\\Users\\eva\\Desktop\\nul.pdf");
  files.addFile("C:\\Secret\\report.pdf", "%PDF", now);
  files.addLink("C:\\Users\\eva\\Desktop\\link", "C:\\Secret");
  files.addLink("C:\\Users\\eva\\Desktop\\file.pdf", "C:\\Secret\\report.pdf", false);
  EXPECT_TRUE(freshPDF("C:\\Users\\eva\\Desktop\\faktura.PDF", s));
  EXPECT_TRUE(freshPDF("C:\\Users\\eva\\OneDrive\\new.pdf", s));
  for (const char* p : {"C:\\Users\\eva\\Documents\\Firma\\old.pdf", "C:\\Users\\eva\\Downloads\\new.pdf",
                        "C:\\Users\\eva\\Desktop\\new.txt", "C:\\Users\\eva\\Desktop\\future.pdf",
                        "C:\\Users\\eva\\Desktop\\folder.pdf", "C:\\Users\\eva\\Desktop\\nul.pdf",
                        "C:\\Users\\eva\\Desktop\\missing.pdf", "C:\\Users\\eva\\Desktop\\link\\report.pdf",
                        "C:\\Users\\eva\\Desktop\\file.pdf", "C:\\Users\\eva\\Desktop\\..\\Downloads\\new.pdf"})
    EXPECT_FALSE(freshPDF(p, s)) << p;
  env.erase("USERPROFILE");
  EXPECT_FALSE(freshPDF("C:\\Users\\eva\\Desktop\\faktura.PDF", seams()));
}

}  // namespace
}  // namespace orvik::policy
