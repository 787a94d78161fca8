// The agent's own credential prompt code against the stand-in credui.dll
// (tools/credui_standin). The checks run in a second orvik_tests.exe, started
// with the stand-in's answer and record files and with
// WINEDLLOVERRIDES=credui=n, so that the stand-in lying beside it is the
// credui it loads whatever the prefix says.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "identity/temp_dir.h"
#include "platform/credential_prompt.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

const std::string kCaption = "Orvik – přihlášení do programu";
const std::string kMessage = "Jméno a heslo, kterými se přihlašujete do POHODY.";
const std::string kUser = "Účetní Žofie", kPassword = "heslo–ž \"x\" 7";

std::wstring promptEnv(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  return n && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

std::string promptFileText(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void promptFileWrite(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The credui.dll this process loaded is the stand-in beside it.
bool standinLoaded() {
  HMODULE m = GetModuleHandleW(L"credui.dll");
  if (!m) return false;
  wchar_t dll[MAX_PATH], self[MAX_PATH];
  GetModuleFileNameW(m, dll, MAX_PATH);
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(dll).parent_path() == std::filesystem::path(self).parent_path();
}

// Runs only in the second process (--gtest_also_run_disabled_tests), which
// the test below starts with the answer and record files set.
TEST(CredentialPromptStandin, DISABLED_Inside) {
  ASSERT_TRUE(standinLoaded()) << "credui.dll is not the stand-in";
  std::filesystem::path answer = promptEnv(L"ORVIK_CREDUI_ANSWER");
  ASSERT_FALSE(answer.empty());
  std::filesystem::path release = answer.wstring() + L".release";

  // The parent window the prompt belongs to.
  HWND parent = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(parent);

  // Given: the typed name and password come back whole, and while the
  // prompt is open Windows' dialog window exists in this process.
  promptFileWrite(answer, "user=" + kUser + "\npassword=" + kPassword + "\nuntil=" + release.string() + "\n");
  std::optional<platform::TypedLogin> typed;
  std::atomic<bool> answered{false};
  std::thread asking([&] {
    typed = platform::promptLogin(parent, kCaption, kMessage);
    answered = true;
  });
  // The owner's thread keeps its messages flowing, as the window's does.
  auto pumpFor = [](int ms) {
    for (int i = 0; i < ms / 5; ++i) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      Sleep(5);
    }
  };
  HWND dialog = nullptr;
  for (int i = 0; i < 1000 && !dialog; ++i) {
    dialog = FindWindowW(L"Credential Dialog Xaml Host", nullptr);
    if (!dialog) pumpFor(5);
  }
  DWORD pid = 0;
  if (dialog) GetWindowThreadProcessId(dialog, &pid);
  promptFileWrite(release, "");
  for (int i = 0; i < 2000 && !answered; ++i) pumpFor(5);
  asking.join();
  EXPECT_TRUE(dialog);
  EXPECT_EQ(pid, GetCurrentProcessId());
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->user, kUser);
  EXPECT_EQ(typed->password, kPassword);

  // Cancelled, or an empty user name: nothing is given.
  promptFileWrite(answer, "cancel\n");
  EXPECT_FALSE(platform::promptLogin(nullptr, "c", "m"));
  promptFileWrite(answer, "user=\npassword=" + kPassword + "\n");
  EXPECT_FALSE(platform::promptLogin(nullptr, "c", "m"));
  DestroyWindow(parent);

  std::ostringstream parentNumber;
  parentNumber << reinterpret_cast<ULONG_PTR>(parent);
  promptFileWrite(answer.wstring() + L".parent", parentNumber.str());
}

TEST(CredentialPromptWin, TheRealPromptCodeAgainstTheStandinCredui) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  auto folder = std::filesystem::path(self).parent_path();
  if (!std::filesystem::exists(folder / "credui.dll")) GTEST_SKIP() << "the stand-in credui.dll is not built";

  testing::TempDir tmp;
  std::filesystem::path answer = tmp.file("answer.txt"), recordFile = tmp.file("record.txt");
  std::wstring overrides = promptEnv(L"WINEDLLOVERRIDES");
  std::wstring childOverrides = overrides.empty() ? L"credui=n" : overrides + L";credui=n";
  SetEnvironmentVariableW(L"WINEDLLOVERRIDES", childOverrides.c_str());
  SetEnvironmentVariableW(L"ORVIK_CREDUI_ANSWER", answer.wstring().c_str());
  SetEnvironmentVariableW(L"ORVIK_CREDUI_RECORD", recordFile.wstring().c_str());
  std::wstring out = std::filesystem::path(tmp.file("child.out")).wstring();
  std::wstring cmd = L"\"" + std::wstring(self) +
                     L"\" --gtest_also_run_disabled_tests --gtest_filter=CredentialPromptStandin.DISABLED_Inside";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE log = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = log;
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides.empty() ? nullptr : overrides.c_str());
  SetEnvironmentVariableW(L"ORVIK_CREDUI_ANSWER", nullptr);
  SetEnvironmentVariableW(L"ORVIK_CREDUI_RECORD", nullptr);
  ASSERT_TRUE(started);
  DWORD waited = WaitForSingleObject(pi.hProcess, 60000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(log);
  std::string childOut = promptFileText(tmp.file("child.out"));
  ASSERT_EQ(code, 0u) << childOut;
  ASSERT_NE(childOut.find("[  PASSED  ] 1 test"), std::string::npos) << childOut;

  // What the stand-in was asked: the caption, message and owner as given,
  // the build's own size of CREDUI_INFOW, generic credentials, and the
  // unpacking of generic credentials; three prompts, one unpack per given one.
  std::string rec = promptFileText(recordFile);
  std::string parent = promptFileText(answer.wstring() + L".parent");
  const std::string size = std::to_string(sizeof(CREDUI_INFOW));
  std::string first = "prompt size=" + size + " parent=" + parent + " flags=1 package=0\ncaption=" + kCaption +
                      "\nmessage=" + kMessage + "\nunpack flags=4\n";
  std::string unowned = "prompt size=" + size + " parent=0 flags=1 package=0\ncaption=c\nmessage=m\n";
  EXPECT_EQ(rec, first + unowned + unowned + "unpack flags=4\n");
}

}  // namespace
}  // namespace orvik
