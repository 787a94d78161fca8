// The attestation through the agent's own TBS calls under Wine: the
// stand-in tbs.dll (tools/tbs_standin) beside the test program forwards them
// to a software TPM. Wine starts Unix programs too, so this test starts
// swtpm itself and asks tpm2-tools for the server's credential. The checks
// run in a second orvik_tests.exe started with WINEDLLOVERRIDES=tbs=n, so
// that the stand-in is the tbs.dll it loads.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "identity/tpm/attestation.h"
#include "identity/tpm/tpm_wire.h"

namespace orvik {
namespace {

std::wstring tpmEnv(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  return n && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

std::string tpmFileText(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string tpmNarrow(const std::wstring& w) { return std::filesystem::path(w).string(); }

// A Unix folder and its Windows name (Z: is the Unix root).
struct UnixFolder {
  std::string unix;
  std::filesystem::path windows() const {
    std::string w = "Z:" + unix;
    for (auto& c : w)
      if (c == '/') c = '\\';
    return w;
  }
};

// Runs a shell script on the Unix side and waits for it (at most 60 s).
// Wine starts a Unix program without a Windows process to wait on, so the
// script marks its end with a file.
bool tpmRunUnix(const UnixFolder& dir, const std::string& script) {
  std::filesystem::path done = dir.windows().string() + ".done";
  std::filesystem::remove(done);
  std::ofstream(dir.windows() / "run.sh", std::ios::binary)
      << "(\n" << script << "\n)\ntouch " << dir.unix << ".done\n";
  std::wstring cmd = L"Z:\\bin\\sh " + std::filesystem::path(dir.unix + "/run.sh").wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(L"Z:\\bin\\sh", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "the Unix shell could not be started: " << GetLastError();
    return false;
  }
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  for (int i = 0; i < 6000; ++i) {
    if (std::filesystem::remove(done)) return true;
    Sleep(10);
  }
  return false;
}

std::uint16_t tpmFreePort() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  WSACleanup();
  return ntohs(a.sin_port);
}

std::string tpmHex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) out += {d[c >> 4], d[c & 15]};
  return out;
}

// The tbs.dll this process loaded is the stand-in beside it.
bool tbsStandinLoaded() {
  HMODULE m = GetModuleHandleW(L"tbs.dll");
  if (!m) return false;
  wchar_t dll[MAX_PATH], self[MAX_PATH];
  GetModuleFileNameW(m, dll, MAX_PATH);
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(dll).parent_path() == std::filesystem::path(self).parent_path();
}

// Runs only in the second process, which the test below starts.
TEST(TpmAttestationStandin, DISABLED_Inside) {
  UnixFolder dir{tpmNarrow(tpmEnv(L"ORVIK_TPM_TEST_DIR"))};
  ASSERT_FALSE(dir.unix.empty());
  std::string folder = (dir.windows() / "data").string();
  std::filesystem::create_directories(folder);

  auto loaded = tpm::loadAttestation(folder);
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_TRUE(tbsStandinLoaded()) << "tbs.dll is not the stand-in";
  Device d;
  (*loaded)->fill(d);
  ASSERT_TRUE(d.ak);
  EXPECT_FALSE(d.ekCert.empty());
  EXPECT_EQ(d.ekPub.substr(0, 2), "\x30\x82");

  // The server's credential, made by tpm2-tools for this TPM's keys.
  tpm::Writer ekPublic;
  ekPublic.sized((*loaded)->endorsementKey().publicArea);
  std::ofstream(dir.windows() / "ek.pub", std::ios::binary) << ekPublic.bytes();
  std::ofstream(dir.windows() / "secret.bin", std::ios::binary) << "released through TBS";
  ASSERT_TRUE(tpmRunUnix(dir, "tpm2_makecredential -T none -u " + dir.unix + "/ek.pub -s " + dir.unix +
                               "/secret.bin -n " + tpmHex(tpm::objectName(d.ak->publicKey)) + " -o " + dir.unix +
                               "/cred.out >" + dir.unix + "/make.log 2>&1"));
  std::string out = tpmFileText(dir.windows() / "cred.out");
  tpm::Reader r(out);
  r.u32();
  r.u32();
  Credential cred;
  cred.credential = std::string(r.sized(4096));
  cred.secret = std::string(r.sized(4096));
  ASSERT_TRUE(r.done()) << tpmFileText(dir.windows() / "make.log");
  auto secret = (*loaded)->open(cred);
  ASSERT_TRUE(secret) << secret.error().message;
  EXPECT_EQ(*secret, "released through TBS");

  // A second start takes the key kept in "ak.blob".
  std::string first = d.ak->publicKey;
  loaded->reset();
  auto again = tpm::loadAttestation(folder);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)->attestationKey().publicArea, first);
}

TEST(TpmAttestationWin, LoadFillAndOpenThroughTbsAgainstASoftwareTpm) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(self).parent_path() / "tbs.dll"))
      << "the stand-in tbs.dll is not built beside the tests";

  // Wine's own TBS has no TPM: no attestation, and the error says why.
  {
    auto none = tpm::loadAttestation((std::filesystem::temp_directory_path() / "orvik-no-tpm").string());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "TBS 0x8028400F");
  }

  UnixFolder dir{"/tmp/orvik-wtpm-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(GetTickCount64())};
  std::filesystem::create_directories(dir.windows());
  std::uint16_t port = tpmFreePort(), ctrl = tpmFreePort();
  ASSERT_TRUE(tpmRunUnix(dir, "D=" + dir.unix +
                               "\nswtpm_setup --tpm2 --createek --create-ek-cert --overwrite --tpmstate $D "
                               ">$D/setup.log 2>&1 || exit 1\n"
                               "swtpm socket --tpm2 --tpmstate dir=$D --server type=tcp,port=" +
                               std::to_string(port) + ",bindaddr=127.0.0.1 --ctrl type=tcp,port=" +
                               std::to_string(ctrl) +
                               ",bindaddr=127.0.0.1 --flags not-need-init,startup-clear --daemon --pid file=$D/pid "
                               ">$D/swtpm.log 2>&1 && touch $D/ready"));
  struct Stop {
    UnixFolder dir;
    ~Stop() { tpmRunUnix(dir, "kill $(cat " + dir.unix + "/pid); rm -rf " + dir.unix); }
  } stop{dir};
  ASSERT_TRUE(std::filesystem::exists(dir.windows() / "ready")) << tpmFileText(dir.windows() / "setup.log")
                                                                << tpmFileText(dir.windows() / "swtpm.log");

  std::filesystem::path recordFile = dir.windows() / "tbs-record.txt";
  // A process that Wine starts keeps the WINEDLLOVERRIDES of the Unix side,
  // whatever its parent sets: the test program's own overrides in the
  // prefix ask for the native tbs.dll, only while the child runs.
  std::wstring appKey = L"Software\\Wine\\AppDefaults\\" + std::filesystem::path(self).filename().wstring() +
                        L"\\DllOverrides";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, appKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"tbs", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"native"), sizeof L"native");
  RegCloseKey(key);
  struct Unset {
    std::wstring key;
    ~Unset() { RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"tbs"); }
  } unset{appKey};
  std::wstring overrides = tpmEnv(L"WINEDLLOVERRIDES");
  std::wstring childOverrides = overrides.empty() ? L"tbs=n" : overrides + L";tbs=n";
  SetEnvironmentVariableW(L"WINEDLLOVERRIDES", childOverrides.c_str());
  SetEnvironmentVariableW(L"ORVIK_TBS_SWTPM_PORT", std::to_wstring(port).c_str());
  SetEnvironmentVariableW(L"ORVIK_TBS_RECORD", recordFile.wstring().c_str());
  SetEnvironmentVariableW(L"ORVIK_TPM_TEST_DIR", std::filesystem::path(dir.unix).wstring().c_str());
  std::wstring out = (dir.windows() / "child.out").wstring();
  std::wstring cmd = L"\"" + std::wstring(self) +
                     L"\" --gtest_also_run_disabled_tests --gtest_filter=TpmAttestationStandin.DISABLED_Inside";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE log = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = log;
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides.empty() ? nullptr : overrides.c_str());
  for (auto name : {L"ORVIK_TBS_SWTPM_PORT", L"ORVIK_TBS_RECORD", L"ORVIK_TPM_TEST_DIR"})
    SetEnvironmentVariableW(name, nullptr);
  ASSERT_TRUE(started);
  DWORD waited = WaitForSingleObject(pi.hProcess, 120000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(log);
  std::string childOut = tpmFileText(out);
  ASSERT_EQ(code, 0u) << childOut << tpmFileText(recordFile) << tpmFileText(dir.windows() / "swtpm.log");
  ASSERT_NE(childOut.find("[  PASSED  ] 1 test"), std::string::npos) << childOut;

  // The agent asked TBS for TPM 2.0 contexts (version 2, includeTpm20),
  // submitted at locality 0 with normal priority, and closed each context.
  std::string rec = tpmFileText(recordFile);
  std::istringstream lines(rec);
  int creates = 0, closes = 0, submits = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("create ", 0) == 0) {
      ++creates;
      EXPECT_EQ(line, "create version=2 flags=4");
    } else if (line.rfind("submit ", 0) == 0) {
      ++submits;
      EXPECT_NE(line.find(" locality=0 priority=200"), std::string::npos) << line;
    } else if (line == "close") {
      ++closes;
    }
  }
  EXPECT_EQ(creates, 2) << rec;
  EXPECT_EQ(closes, 2) << rec;
  EXPECT_GT(submits, 10) << rec;
  EXPECT_NE(rec.find("submit code=0x00000147"), std::string::npos) << "no ActivateCredential";
}

}  // namespace
}  // namespace orvik
