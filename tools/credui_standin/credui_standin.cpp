// A stand-in for credui.dll, for the Windows tests only: Wine's own
// CredUIPromptForWindowsCredentialsW fails at once, so the agent's prompt
// code could never be run there. Placed beside the program under test, Wine
// loads it in place of its own (WINEDLLOVERRIDES=credui=n makes sure); it
// answers the prompt from a file and keeps a record of what it was asked.
// Without ORVIK_CREDUI_ANSWER every prompt is cancelled.
//
// ORVIK_CREDUI_ANSWER names the answer file, read anew for each prompt (UTF-8
// lines; a missing file or variable cancels):
//   cancel            the user cancels
//   user=NAME         the typed user name (may be empty)
//   password=TEXT     the typed password
//   hold=MS           keep the dialog open this long before answering
//   until=PATH        keep it open until PATH exists (at most 60 s)
// ORVIK_CREDUI_RECORD names a file to which each call appends lines:
//   prompt size=<cbSize> parent=<HWND as a number> flags=<flags> package=<in>
//   caption=<caption>
//   message=<message>
//   unpack flags=<flags>
// While it "prompts", a top-level window of the class Windows' own prompt
// has ("Credential Dialog Xaml Host") exists in the calling process.
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// CREDUI_INFOW's layout; wincred.h is left out, since it declares these
// functions as imported.
struct PromptInfo {
  DWORD cbSize;
  HWND hwndParent;
  PCWSTR pszMessageText;
  PCWSTR pszCaptionText;
  HBITMAP hbmBanner;
};

constexpr char kMagic[8] = {'O', 'R', 'V', 'K', 'C', 'R', 'E', 'D'};
constexpr wchar_t kDialogClass[] = L"Credential Dialog Xaml Host";

std::string env(const wchar_t* name) {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  if (n == 0 || n >= 1024) return {};
  int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int len = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(len), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), len);
  return out;
}

std::string utf8(const wchar_t* w) {
  if (!w) return "(none)";
  int len = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (len <= 1) return {};
  std::string out(static_cast<size_t>(len - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), len, nullptr, nullptr);
  return out;
}

// Line ends in a text would split its record line.
std::string oneLine(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

void record(const std::string& lines) {
  std::string path = env(L"ORVIK_CREDUI_RECORD");
  if (path.empty()) return;
  FILE* f = _wfopen(wide(path).c_str(), L"ab");
  if (!f) return;
  fwrite(lines.data(), 1, lines.size(), f);
  fclose(f);
}

struct Answer {
  bool given = false;
  std::string user, password, until;
  DWORD hold = 0;
};

Answer readAnswer() {
  Answer a;
  std::string path = env(L"ORVIK_CREDUI_ANSWER");
  if (path.empty()) return a;
  FILE* f = _wfopen(wide(path).c_str(), L"rb");
  if (!f) return a;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  bool cancel = false;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    auto value = [&](const char* key) -> const char* {
      size_t k = std::strlen(key);
      return line.compare(0, k, key) == 0 ? line.c_str() + k : nullptr;
    };
    if (line == "cancel") cancel = true;
    else if (const char* v = value("user=")) a.user = v, a.given = true;
    else if (const char* v = value("password=")) a.password = v;
    else if (const char* v = value("hold=")) a.hold = static_cast<DWORD>(std::strtoul(v, nullptr, 10));
    else if (const char* v = value("until=")) a.until = v;
  }
  if (cancel) a.given = false;
  return a;
}

HINSTANCE self;

// The dialog's stand-in: a window of Windows' prompt class, owned by the
// parent, pumping its messages while the answer is awaited.
void showDialog(HWND parent, const wchar_t* caption, const Answer& a) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = self;
  wc.lpszClassName = kDialogClass;
  RegisterClassW(&wc);  // fails harmlessly once registered
  HWND w = CreateWindowExW(0, kDialogClass, caption ? caption : L"", WS_POPUP | WS_CAPTION | WS_VISIBLE, 100, 100,
                           400, 300, IsWindow(parent) ? parent : nullptr, nullptr, self, nullptr);
  auto start = std::chrono::steady_clock::now();
  auto waited = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  std::wstring until = wide(a.until);
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    bool held = waited() >= static_cast<long long>(a.hold);
    bool released = until.empty() || GetFileAttributesW(until.c_str()) != INVALID_FILE_ATTRIBUTES;
    if ((held && released) || waited() > 60000) break;
    Sleep(10);
  }
  if (w) DestroyWindow(w);
}

void appendWide(std::string& out, const std::wstring& w) {
  out.append(reinterpret_cast<const char*>(w.c_str()), (w.size() + 1) * sizeof(wchar_t));
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) self = instance;
  return TRUE;
}

__declspec(dllexport) DWORD WINAPI CredUIPromptForWindowsCredentialsW(PromptInfo* info, DWORD, ULONG* package,
                                                                      LPCVOID, ULONG, LPVOID* out, ULONG* outSize,
                                                                      BOOL*, DWORD flags) {
  std::string lines = "prompt size=" + std::to_string(info ? info->cbSize : 0) +
                      " parent=" + std::to_string(info ? reinterpret_cast<ULONG_PTR>(info->hwndParent) : 0) +
                      " flags=" + std::to_string(flags) + " package=" + std::to_string(package ? *package : 0) + "\n";
  lines += "caption=" + oneLine(utf8(info ? info->pszCaptionText : nullptr)) + "\n";
  lines += "message=" + oneLine(utf8(info ? info->pszMessageText : nullptr)) + "\n";
  record(lines);
  if (out) *out = nullptr;
  if (outSize) *outSize = 0;
  Answer a = readAnswer();
  showDialog(info ? info->hwndParent : nullptr, info ? info->pszCaptionText : nullptr, a);
  if (!a.given) return ERROR_CANCELLED;
  if (!out || !outSize) return ERROR_INVALID_PARAMETER;
  std::string packed(kMagic, sizeof kMagic);
  appendWide(packed, wide(a.user));
  appendWide(packed, wide(a.password));
  void* block = CoTaskMemAlloc(packed.size());
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(block, packed.data(), packed.size());
  *out = block;
  *outSize = static_cast<ULONG>(packed.size());
  if (package) *package = 0;
  return ERROR_SUCCESS;
}

__declspec(dllexport) BOOL WINAPI CredUnPackAuthenticationBufferW(DWORD flags, PVOID buffer, DWORD size,
                                                                  LPWSTR user, DWORD* userRoom, LPWSTR domain,
                                                                  DWORD* domainRoom, LPWSTR password,
                                                                  DWORD* passwordRoom) {
  record("unpack flags=" + std::to_string(flags) + "\n");
  const char* p = static_cast<const char*>(buffer);
  if (!p || size < sizeof kMagic || std::memcmp(p, kMagic, sizeof kMagic) != 0 || !userRoom || !passwordRoom) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const wchar_t* u = reinterpret_cast<const wchar_t*>(p + sizeof kMagic);
  size_t uLen = wcslen(u);
  const wchar_t* pw = u + uLen + 1;
  size_t pwLen = wcslen(pw);
  bool roomy = *userRoom > uLen && *passwordRoom > pwLen && (!domainRoom || *domainRoom >= 1);
  *userRoom = static_cast<DWORD>(uLen + 1);
  *passwordRoom = static_cast<DWORD>(pwLen + 1);
  if (domainRoom) *domainRoom = 1;
  if (!roomy || !user || !password) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(user, u, (uLen + 1) * sizeof(wchar_t));
  std::memcpy(password, pw, (pwLen + 1) * sizeof(wchar_t));
  if (domain) domain[0] = L'\0';
  return TRUE;
}

}  // extern "C"
