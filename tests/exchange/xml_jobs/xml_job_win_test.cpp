// XML jobs under Windows through the stand-in program, copied as Pohoda.exe
// and Pamica.exe: the real process start, the command line the program
// parses, the files it reads, the time limit and the clean-up.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.h"
#include "exchange/xml_jobs/xml_job.h"
#include "identity/temp_dir.h"
#include "logins/login_keys.h"
#include "logins/login_store.h"
#include "platform/fs.h"
#include "support/log_capture.h"

namespace orvik::xmljob {
namespace {

namespace fs = std::filesystem;

const std::string kWinMarker = "Win-Pass-Marker 5";

fs::path standinExe() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, n)).parent_path() / ".." / "tools" / "xml_standin" / "xml_standin.exe";
}

int processesNamed(const wchar_t* name) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  int n = 0;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) n += _wcsicmp(e.szExeFile, name) == 0;
  CloseHandle(snap);
  return n;
}

class XmlJobWin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(standinExe())) GTEST_SKIP() << "no stand-in program";
    programs = dir.file("Program Files\\STORMWARE");
    fs::create_directories(programs);
    pohoda = programs + "\\Pohoda.exe";
    pamica = programs + "\\Pamica.exe";
    fs::copy_file(standinExe(), pohoda);
    fs::copy_file(standinExe(), pamica);
    client.loginDir = dir.file("logins");
    ASSERT_TRUE(platform::createPrivateDirs(client.loginDir));
    client.setPrograms({pohoda, pamica}, pohoda);
    setup.workFolder = dir.file("work");
    setup.target = [this] { return target; };
    setup.database = [](const std::string& n) { return n; };
    target = {pohoda, ""};
    for (auto& exe : {pohoda, pamica}) {
      logins::Login l;
      l.user = "Jan Novák";
      l.password = kWinMarker;
      std::string product = exe == pamica ? "pamica" : "pohoda";
      ASSERT_TRUE(logins::saveLogin(client.loginDir, logins::installLoginKey(product, exe, client.found()), l));
    }
  }
  void TearDown() override {
    for (auto& line : logs.lines()) EXPECT_EQ(line.find(kWinMarker), std::string::npos) << line;
  }

  Result<std::string> job(const std::string& request) {
    Msg m;
    m.type = "xml";
    m.text = base64Encode(request);
    m.db = "StwPh_1_2024.mdb";
    auto r = runXML(client, nullptr, m, setup);
    if (!r) {
      EXPECT_EQ(r.error().message.find(kWinMarker), std::string::npos);
    }
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(dir.file("work\\xml"), ec) || fs::is_empty(dir.file("work\\xml"), ec)) << "job folder left";
    return r;
  }
  std::string standinLog() {
    auto text = platform::readFile(programs + "\\xml_standin.log");
    return text.value_or("");
  }

  testing_support::LogCapture logs;
  testing::TempDir dir;
  std::string programs, pohoda, pamica;
  Client client;
  XMLJobSetup setup;
  policy::Target target;
};

TEST_F(XmlJobWin, PlainAndPrintJobsThroughTheProgram) {
  auto plain = job("<dataPack/>");
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_NE(plain->find("note=\"/XML Jan Novák into StwPh_1_2024.mdb\""), std::string::npos) << *plain;
  std::string log = standinLog();
  EXPECT_NE(log.find("[/XML] [Jan Novák] [password of " + std::to_string(kWinMarker.size()) + " bytes] ["),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(kWinMarker), std::string::npos);
  EXPECT_TRUE(logs.contains("xml: Pohoda.exe /XML into StwPh_1_2024.mdb: exit 0 <nil>"));

  const std::string print =
      "<dat:dataPack xmlns:dat=\"d\"><dat:dataPackItem><prn:print xmlns:prn=\"x/print.xsd\"><prn:printerSettings>"
      "<prn:pdf><prn:fileName>{{ORVIK_PDF_OUT}}</prn:fileName><prn:binaryData><prn:responseXml>true"
      "</prn:responseXml><prn:removeFile>true</prn:removeFile></prn:binaryData></prn:pdf></prn:printerSettings>"
      "</prn:print></dat:dataPackItem></dat:dataPack>";
  auto printed = job(print);
  ASSERT_TRUE(printed) << printed.error().message;
  EXPECT_NE(printed->find("<rsp:binaryData>" + base64Encode("%PDF-1.4 stand-in report\n") + "</rsp:binaryData>"),
            std::string::npos)
      << *printed;

  client.setPrograms({pohoda, pamica}, pamica);
  target = {pamica, "pamica"};
  ASSERT_TRUE(job("<dataPack/>"));
  EXPECT_NE(standinLog().find("[/XMLn] [Jan Novák]"), std::string::npos);
}

TEST_F(XmlJobWin, ExitCodesEmptyAndLargeResponses) {
  const std::pair<std::string, std::string> cases[] = {
      {"scenario:exit553", "the program refused to start XML (code 553): "},
      {"scenario:exit0", "outcome_unknown: the program gave no response (exit code 0)"},
      {"scenario:empty", "outcome_unknown: the program gave no response (exit code 0)"},
      {"scenario:folder", "outcome_unknown: the program gave no response (exit code 0)"},
      {"scenario:over32", "the XML response is too large (32 MiB): narrow the filter or export fewer records"},
      {"scenario:exact32", ""},
  };
  for (auto& [scenario, error] : cases) {
    auto r = job("<a>" + scenario + "</a>");
    if (error.empty()) {
      ASSERT_TRUE(r) << scenario << ": " << r.error().message;
      EXPECT_EQ(r->size(), 32u << 20);
    } else {
      ASSERT_FALSE(r) << scenario;
      EXPECT_EQ(r.error().message.substr(0, error.size()), error) << scenario;
    }
  }
}

// A process the program started holds the response open without sharing. It
// is ended with the program's run, so the response is read, or missing while
// still held; either way the job folder goes.
TEST_F(XmlJobWin, ResponseHeldOpenByAProcessTheProgramLeft) {
  auto r = job("<a>scenario:locked</a>");
  if (r)
    EXPECT_EQ(*r, "<rsp:responsePack state=\"ok\"/>");
  else
    EXPECT_EQ(r.error().message, "outcome_unknown: the program gave no response (exit code 0)");
}

TEST_F(XmlJobWin, HangIsCutOffByTheLimitAndTheProgramIsGone) {
  setup.limit = std::chrono::milliseconds(1500);
  auto r = job("<a>scenario:hang</a>");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "outcome_unknown: the program did not end in 5 minutes and was stopped");
  EXPECT_EQ(processesNamed(L"Pohoda.exe"), 0);
}

}  // namespace
}  // namespace orvik::xmljob
