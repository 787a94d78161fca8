// The XML job around a stand-in program written here: every step's failure,
// the files and the command line the program gets, and the clean-up.
#include "exchange/xml_jobs/xml_job.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.h"
#include "identity/temp_dir.h"
#include "logins/login_keys.h"
#include "logins/login_store.h"
#include "platform/fs.h"
#include "support/log_capture.h"
#include "support/test_values.h"

namespace orvik::xmljob {
namespace {

namespace fs = std::filesystem;
using testing_support::LogCapture;

const std::string kMarker = "Pass-Marker-91c";
const std::string kPohoda = "C:\\Program Files\\STORMWARE\\POHODA\\Pohoda.exe";
const std::string kPamica = "C:\\STORMWARE\\PAMICA\\Pamica.exe";

logins::Login noneLogin() {
  logins::Login l;
  l.none = true;
  return l;
}

class NoSocket final : public platform::WebSocket {
 public:
  Status sendText(std::string_view) override { return {}; }
  Result<std::string> receive() override { return fail("none"); }
  void close(std::uint16_t, std::string_view) override {}
  void abort() override {}
};

std::string iniValue(const std::string& ini, const std::string& key) {
  size_t at = ini.find(key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 1;
  return ini.substr(at, ini.find("\r\n", at) - at);
}

class XmlJob : public ::testing::Test {
 public:
  void SetUp() override {
    client.loginDir = dir.file("logins");
    ASSERT_TRUE(platform::createPrivateDirs(client.loginDir));
    setup.workFolder = dir.file("work");
    setup.target = [this] { return target; };
    setup.database = [](const std::string& n) { return "resolved " + n; };
    // The program: reads job.ini and writes what `answer` says.
    setup.run = [this](const std::string& exe, const std::string& cmd, const std::string& folder,
                       std::chrono::milliseconds limit) {
      ++runs;
      gotExe = exe;
      gotCmd = cmd;
      gotFolder = folder;
      gotLimit = limit;
      std::string iniPath = cmd.substr(cmd.rfind(" \"") + 2);
      iniPath.pop_back();
      auto text = platform::readFile(iniPath);
      EXPECT_TRUE(text);
      ini = text.value_or("");
      jobFolder = fs::path(iniPath).parent_path().string();
      request = platform::readFile(iniValue(ini, "input_xml")).value_or("");
      platform::ProgramRun r;
      r.exitCode = exitCode;
      r.timedOut = timedOut;
      if (response) {
        EXPECT_TRUE(platform::writePrivateFile(iniValue(ini, "response_xml"), *response));
      }
      if (responseFolder) fs::create_directory(iniValue(ini, "response_xml"));
      return r;
    };
    client.setPrograms({kPohoda, kPamica}, kPohoda);
    keep(kPohoda, login("Účetní", kMarker));
  }

  void keep(const std::string& exe, logins::Login l) {
    bool pamica = exe == kPamica;
    std::string key = logins::installLoginKey(pamica ? "pamica" : "pohoda", exe, client.found());
    ASSERT_TRUE(logins::saveLogin(client.loginDir, key, l));
  }
  Msg message(const std::string& request = "<dataPack/>", const std::string& db = "Firma.mdb") {
    Msg m;
    m.type = "xml";
    m.seq = 9;
    m.text = base64Encode(request);
    m.db = db;
    return m;
  }
  Result<std::string> run(const Msg& m, const Client::Connection& conn = nullptr) {
    auto r = runXML(client, conn, m, setup);
    EXPECT_FALSE(fs::exists(dir.file("work/xml")) && !fs::is_empty(dir.file("work/xml"))) << "job folder left";
    if (!r) {
      EXPECT_EQ(r.error().message.find(kMarker), std::string::npos);
    }
    return r;
  }
  void TearDown() override {
    for (auto& line : logs.lines()) EXPECT_EQ(line.find(kMarker), std::string::npos) << line;
  }

  LogCapture logs;
  testing::TempDir dir;
  Client client;
  XMLJobSetup setup;
  policy::Target target{kPohoda, ""};
  std::optional<std::string> response = std::string("<responsePack/>");
  bool responseFolder = false;
  int exitCode = 0;
  bool timedOut = false;
  int runs = 0;
  std::string gotExe, gotCmd, gotFolder, ini, request, jobFolder;
  std::chrono::milliseconds gotLimit{0};
};

TEST_F(XmlJob, PlainJobRunsTheProgramWithItsFilesAndCommandLine) {
  auto r = run(message());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "<responsePack/>");
  EXPECT_EQ(gotExe, kPohoda);
  EXPECT_EQ(gotFolder, "C:\\Program Files\\STORMWARE\\POHODA");
  EXPECT_EQ(gotLimit, std::chrono::milliseconds(300000));
  std::string name = fs::path(jobFolder).filename().string();
  EXPECT_EQ(name.size(), 16u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string iniPath = platform::joinPath(jobFolder, "job.ini");
  EXPECT_EQ(gotCmd, "\"" + kPohoda + "\" \"/XML\" \"Účetní\" \"" + kMarker + "\" \"" + iniPath + "\"");
  EXPECT_EQ(ini, "[XML]\r\ninput_xml=" + platform::joinPath(jobFolder, "request.xml") +
                     "\r\nresponse_xml=" + platform::joinPath(jobFolder, "response.xml") +
                     "\r\ndatabase=resolved Firma.mdb\r\ncheck_duplicity=1\r\nformat_output=0\r\n");
  EXPECT_EQ(request, "<dataPack/>");
  EXPECT_TRUE(logs.contains("xml: Pohoda.exe /XML into resolved Firma.mdb: exit 0 <nil>"));
  EXPECT_FALSE(fs::exists(jobFolder));
}

TEST_F(XmlJob, PamicaGetsItsSwitchAndANoneLoginPassesTheMark) {
  client.setPrograms({kPohoda, kPamica}, kPamica);
  target = {kPamica, "pamica"};
  keep(kPamica, noneLogin());
  ASSERT_TRUE(run(message()));
  EXPECT_EQ(gotCmd.rfind("\"" + kPamica + "\" \"/XMLn\" \"@\" \"\" \"", 0), 0u) << gotCmd;
}

TEST_F(XmlJob, PrintJobGetsTheReportPathInTheJobFolder) {
  const std::string req =
      "<dataPack><dataPackItem><print xmlns=\"x/print.xsd\"><printerSettings><pdf><fileName>{{ORVIK_PDF_OUT}}"
      "</fileName><binaryData><responseXml>true</responseXml><removeFile>true</removeFile></binaryData></pdf>"
      "</printerSettings></print></dataPackItem></dataPack>";
  ASSERT_TRUE(run(message(req)));
  EXPECT_NE(request.find("<fileName>" + platform::joinPath(jobFolder, "report.pdf") + "</fileName>"),
            std::string::npos)
      << request;
}

TEST_F(XmlJob, EveryRefusalBeforeTheProgramStarts) {
  const std::string noLogin =
      "no POHODA/PAMICA login for XML is kept in orvik-mcp: ask the user to enter it in the orvik-mcp window (the "
      "program's row, \"Enter login\")";
  struct Case {
    const char* name;
    std::function<void(XmlJob&, Msg&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"no login folder", [](XmlJob& t, Msg&) { t.client.loginDir.clear(); }, "XML needs the app's login folder"},
      {"db with ..", [](XmlJob&, Msg& m) { m.db = "a..b"; }, "not a database name"},
      {"db four digits", [](XmlJob&, Msg& m) { m.db = "a (1234)"; }, "not a database name"},
      {"not base64", [](XmlJob&, Msg& m) { m.text = "not base64!"; }, "not a request"},
      {"8 MiB + 1", [](XmlJob&, Msg& m) { m.text = base64Encode(std::string((8u << 20) + 1, 'a')); },
       "not a request"},
      {"no program", [](XmlJob& t, Msg&) { t.target = {}; }, "no program is chosen in the app"},
      {"other exe", [](XmlJob&, Msg& m) { m.exe = "C:\\Other\\Pohoda.exe"; },
       "the active program changed before XML started"},
      {"MRP-K/S", [](XmlJob& t, Msg&) { t.target = {"C:\\MRP\\mrpks.exe", "mrp"}; },
       "XML works only with POHODA and PAMICA"},
      {"other file name", [](XmlJob& t, Msg&) { t.target = {"C:\\P\\Pohoda2.exe", ""}; },
       "XML works only with POHODA and PAMICA"},
      {"relative", [](XmlJob& t, Msg&) { t.target = {"P\\Pohoda.exe", ""}; }, "XML works only with POHODA and PAMICA"},
      {"no login", [](XmlJob& t, Msg&) { t.keep(kPohoda, logins::Login{}); }, noLogin},
      {"quote in password",
       [](XmlJob& t, Msg&) { t.keep(kPohoda, login("u", kMarker + "\"")); },
       "the POHODA/PAMICA login's password has a quote mark (\"), which the program's command line cannot take: "
       "change it"},
      {"quote in user", [](XmlJob& t, Msg&) { t.keep(kPohoda, login("u\"", "p")); },
       "the POHODA/PAMICA login's user name has a quote mark (\"), which the program's command line cannot take: "
       "change it"},
      {"DOCTYPE", [](XmlJob&, Msg& m) { m.text = base64Encode("<!DOCTYPE a><a/>"); },
       "xml: DOCTYPE and directives are not allowed"},
  };
  for (auto& c : cases) {
    target = {kPohoda, ""};
    runs = 0;
    SetUp();
    Msg m = message();
    m.exe = "c:\\program files\\stormware\\pohoda\\POHODA.EXE";  // the same program in other letters
    c.change(*this, m);
    if (target.exe != kPohoda) m.exe = target.exe;
    auto r = run(m);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
    EXPECT_EQ(runs, 0) << c.name;
  }
}

TEST_F(XmlJob, JobOfAnEndedConnectionStartsNothing) {
  auto gone = std::make_shared<NoSocket>();
  auto r = run(message(), gone);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the connection this request came from ended: nothing done");
  EXPECT_EQ(runs, 0);
}

TEST_F(XmlJob, ProgramOutcomes) {
  const std::string refused553 = "the program refused to start XML (code 553): the login kept in orvik-mcp is wrong";
  struct Case {
    const char* name;
    std::optional<std::string> response;
    int exit;
    bool timedOut, folder;
    std::string error;  // "" is success
  };
  const Case cases[] = {
      {"553 without response", std::nullopt, 553, false, false, refused553},
      {"551", std::nullopt, 551, false, false, "the program refused to start XML (code 551)"},
      {"558", std::nullopt, 558, false, false, "outcome_unknown: the program gave no response (exit code 558)"},
      {"0 with empty response", std::string(), 0, false, false,
       "outcome_unknown: the program gave no response (exit code 0)"},
      {"553 with a response", std::string("<r/>"), 553, false, false, ""},
      {"time out", std::string("<r/>"), 1, true, false,
       "outcome_unknown: the program did not end in 5 minutes and was stopped"},
      {"response is a folder", std::nullopt, 0, false, true,
       "outcome_unknown: the program gave no response (exit code 0)"},
      {"exactly 32 MiB", std::string(32u << 20, 'x'), 0, false, false, ""},
      {"32 MiB + 1", std::string((32u << 20) + 1, 'x'), 0, false, false,
       "the XML response is too large (32 MiB): narrow the filter or export fewer records"},
  };
  for (auto& c : cases) {
    response = c.response;
    exitCode = c.exit;
    timedOut = c.timedOut;
    responseFolder = c.folder;
    auto r = run(message());
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(*r, *c.response) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message.substr(0, c.error.size()), c.error) << c.name;
    }
  }
}

TEST_F(XmlJob, ShortLimitReachesTheRunner) {
  setup.limit = std::chrono::milliseconds(50);
  ASSERT_TRUE(run(message()));
  EXPECT_EQ(gotLimit, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace orvik::xmljob
