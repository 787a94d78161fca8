// The imitation program's login dialogs: with --login KIND it shows only the
// login dialog of one product (the tests run it under that product's image
// name), checks what it was given and, by scenario, lets the user in or not.
//
//   imitation.exe <info file> <log file> --login KIND [--user U] [--password P]
//                 [--server S] [--then in|question] [--boxms N]
//
// KIND: pohoda, pamica (two "Edit" fields, the lower a password field),
// three (a third edit below), above (the password field above the name),
// omega, olymp (a name step and a password step, opened at the password step
// with another user's name), olympstuck ("Ďalej" leads nowhere), mrp
// (TInUsrLogForm titled with [S]; its OK button is enabled only while the
// password field holds text), mrpstuck (the OK button stays disabled).
//
// On the confirmation (Enter in the password field, or OK) it logs
// "login user=<name> password=match|differs". With the right user and
// password it logs "let in", closes the dialog and shows its main window;
// with --then question it first asks a Yes/No question (left open). Otherwise
// it logs "refused", shows a message box with one OK button (closed by itself
// after --boxms, default 1500 ms), clears the password field and asks again.
// Characters that reach a window are logged as "<name> char" (the password
// field's without their code), WM_SETTEXT of the password field as
// "password settext (N bytes)", button clicks as "<name> clicked".
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace login_imitation {

constexpr UINT kCheck = WM_APP + 20;
constexpr UINT kQuitMsg = WM_APP + 3;
constexpr UINT_PTR kShowPasswordTimer = 7;

struct State {
  HINSTANCE inst = nullptr;
  std::wstring logPath;
  std::wstring kind, user, password, server, then = L"in";
  int boxMs = 1500;
  HWND dialog = nullptr, name = nullptr, pass = nullptr, ok = nullptr, back = nullptr, next = nullptr;
  std::vector<std::pair<std::string, HWND>> named;
  CRITICAL_SECTION lock;
};
State g;

void note(const std::string& line) {
  EnterCriticalSection(&g.lock);
  if (FILE* f = _wfopen(g.logPath.c_str(), L"ab")) {
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
  LeaveCriticalSection(&g.lock);
}

std::string narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string s(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring textOf(HWND h) {
  int n = GetWindowTextLengthW(h);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<size_t>(n));
  return s;
}

std::string nameOf(HWND h) {
  for (auto& [n, w] : g.named)
    if (w == h) return n;
  return "?";
}

LRESULT CALLBACK loginWatchProc(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  if (msg == WM_CHAR) {
    if (h == g.pass) {
      if (wp == VK_RETURN) return 0;  // the Enter that follows the password: no beep
      note("password char");
    } else {
      char buf[32];
      std::snprintf(buf, sizeof buf, " char %#x", static_cast<unsigned>(wp));
      note(nameOf(h) + buf);
    }
  }
  if (msg == WM_KEYDOWN && wp == VK_RETURN && h == g.pass) PostMessageW(g.dialog, kCheck, 0, 0);
  if (msg == WM_SETTEXT && h == g.pass && lp)
    note("password settext (" + std::to_string(std::wcslen(reinterpret_cast<const wchar_t*>(lp))) + " units)");
  return DefSubclassProc(h, msg, wp, lp);
}

HWND child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h,
           const char* name, int id) {
  HWND c = CreateWindowExW(0, cls, text, WS_CHILD | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g.inst, nullptr);
  SetWindowSubclass(c, loginWatchProc, 1, 0);
  g.named.emplace_back(name, c);
  return c;
}

// A class that behaves as a standard one under the name another toolkit gives it.
void superclass(const wchar_t* base, const wchar_t* name) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  GetClassInfoExW(nullptr, base, &wc);
  wc.hInstance = g.inst;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

void CALLBACK closeBox(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (HWND box = FindWindowW(L"#32770", L"Chyba přihlášení")) PostMessageW(box, WM_COMMAND, IDOK, 0);
}

void showMain() {
  HWND m = CreateWindowExW(0, L"TMainForm", L"POHODA E1 - Imitace účetnictví s.r.o. (2026)",
                           WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 600, 400, nullptr, nullptr, g.inst, nullptr);
  g.named.emplace_back("main", m);
}

void check() {
  std::wstring typedUser = textOf(g.name);
  bool match = typedUser == g.user && textOf(g.pass) == g.password;
  note("login user=" + narrow(typedUser) + " password=" + (match ? "match" : "differs"));
  if (match) {
    if (g.then == L"question") {
      note("question");
      MessageBoxW(g.dialog, L"Chcete zálohovat data?", L"Otázka", MB_YESNO | MB_ICONQUESTION);
    }
    DestroyWindow(g.dialog);
    g.dialog = nullptr;
    showMain();
    note("let in");
    return;
  }
  note("refused");
  SetTimer(nullptr, 0, static_cast<UINT>(g.boxMs), closeBox);
  MessageBoxW(g.dialog, L"Nesprávné jméno nebo heslo.", L"Chyba přihlášení", MB_OK | MB_ICONERROR);
  SetWindowTextW(g.pass, L"");
  note("asks again");
}

LRESULT CALLBACK loginDialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kCheck:
      check();
      return 0;
    case kQuitMsg:
      PostQuitMessage(0);
      return 0;
    case WM_TIMER:
      if (wp == kShowPasswordTimer) {
        KillTimer(h, wp);
        ShowWindow(g.pass, SW_SHOW);
        note("password step");
      }
      return 0;
    case WM_COMMAND: {
      HWND from = reinterpret_cast<HWND>(lp);
      if (HIWORD(wp) == EN_CHANGE && from == g.pass && g.kind == L"mrp")
        EnableWindow(g.ok, GetWindowTextLengthW(g.pass) > 0);
      if (HIWORD(wp) != BN_CLICKED || !from) break;
      note(nameOf(from) + " clicked");
      if (from == g.ok) {
        PostMessageW(h, kCheck, 0, 0);
      } else if (from == g.back) {
        ShowWindow(g.pass, SW_HIDE);
        ShowWindow(g.back, SW_HIDE);
        ShowWindow(g.next, SW_SHOW);
        note("name step");
      } else if (from == g.next && g.kind == L"olymp") {
        ShowWindow(g.next, SW_HIDE);
        ShowWindow(g.back, SW_SHOW);
        SetTimer(h, kShowPasswordTimer, 200, nullptr);
      }
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

LRESULT CALLBACK loginMainProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kQuitMsg || msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

void registerPlain(const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = g.inst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

void createDialog() {
  const std::wstring& k = g.kind;
  const DWORD frame = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const DWORD vis = WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL;
  if (k == L"omega" || k == L"olymp" || k == L"olympstuck") {
    const wchar_t* formClass = L"WindowsForms10.Window.8.app.0.2bf8098_r6_ad1";
    const wchar_t* editClass = L"WindowsForms10.EDIT.app.0.2bf8098_r6_ad1";
    const wchar_t* buttonClass = L"WindowsForms10.BUTTON.app.0.2bf8098_r6_ad1";
    registerPlain(formClass, loginDialogProc);
    superclass(L"Edit", editClass);
    superclass(L"Button", buttonClass);
    const bool omega = k == L"omega";
    g.dialog = CreateWindowExW(0, formClass, omega ? L"Prihlásenie užívateľa k databáze FIRMA" : L"Prihlásenie užívateľa",
                               frame, 200, 150, 420, 260, nullptr, nullptr, g.inst, nullptr);
    g.named.emplace_back("dialog", g.dialog);
    g.name = child(g.dialog, editClass, omega ? L"" : L"INY", vis, 20, 30, 300, 24, "name", 11);
    g.pass = child(g.dialog, editClass, L"", vis | ES_PASSWORD, 20, 70, 300, 24, "password", 12);
    g.ok = child(g.dialog, buttonClass, L"OK", WS_VISIBLE | BS_PUSHBUTTON, 20, 120, 90, 28, "ok", 13);
    if (!omega) {
      g.back = child(g.dialog, buttonClass, L"< Späť", WS_VISIBLE | BS_PUSHBUTTON, 120, 120, 90, 28, "back", 14);
      g.next = child(g.dialog, buttonClass, L"Ďalej >", BS_PUSHBUTTON, 220, 120, 90, 28, "next", 15);
    }
  } else if (k == L"mrp" || k == L"mrpstuck") {
    registerPlain(L"TInUsrLogForm", loginDialogProc);
    superclass(L"Edit", L"TEdit");
    superclass(L"Button", L"TBitBtn");
    std::wstring title = L"Prihlásenie [" + g.server + L"]";
    g.dialog =
        CreateWindowExW(0, L"TInUsrLogForm", title.c_str(), frame, 200, 150, 420, 260, nullptr, nullptr, g.inst, nullptr);
    g.named.emplace_back("dialog", g.dialog);
    g.name = child(g.dialog, L"TEdit", L"", vis, 20, 30, 300, 24, "name", 11);
    g.pass = child(g.dialog, L"TEdit", L"", vis | ES_PASSWORD, 20, 70, 300, 24, "password", 12);
    g.ok = child(g.dialog, L"TBitBtn", L"&OK", WS_VISIBLE | WS_DISABLED | BS_PUSHBUTTON, 20, 120, 90, 28, "ok", 13);
  } else {
    registerPlain(L"TLoginForm", loginDialogProc);
    const wchar_t* title = k == L"pamica" ? L"PAMICA - Prihlásenie používateľa" : L"Přihlášení uživatele";
    g.dialog = CreateWindowExW(0, L"TLoginForm", title, frame, 200, 150, 420, 260, nullptr, nullptr, g.inst, nullptr);
    g.named.emplace_back("dialog", g.dialog);
    const bool above = k == L"above";
    g.name = child(g.dialog, L"Edit", L"", vis, 20, above ? 70 : 30, 300, 24, "name", 11);
    g.pass = child(g.dialog, L"Edit", L"", vis | ES_PASSWORD, 20, above ? 30 : 70, 300, 24, "password", 12);
    if (k == L"three") child(g.dialog, L"Edit", L"", vis, 20, 110, 300, 24, "third", 16);
  }
  SetWindowSubclass(g.dialog, loginWatchProc, 1, 0);
  ShowWindow(g.dialog, SW_SHOW);
}

}  // namespace login_imitation

// Runs the login dialog of `args` (name, value pairs); returns the exit code.
int runLoginImitation(HINSTANCE inst, const std::wstring& infoPath, const std::wstring& logPath,
                      const std::map<std::wstring, std::wstring>& args) {
  using namespace login_imitation;
  g.inst = inst;
  g.logPath = logPath;
  InitializeCriticalSection(&g.lock);
  auto arg = [&](const wchar_t* k, const wchar_t* def) {
    auto it = args.find(k);
    return it == args.end() ? std::wstring(def) : it->second;
  };
  g.kind = arg(L"--login", L"pohoda");
  g.user = arg(L"--user", L"");
  g.password = arg(L"--password", L"");
  g.server = arg(L"--server", L"localhost");
  g.then = arg(L"--then", L"in");
  g.boxMs = _wtoi(arg(L"--boxms", L"1500").c_str());
  registerPlain(L"TMainForm", loginMainProc);
  createDialog();

  std::string all;
  for (auto& [n, w] : g.named) all += n + "=" + std::to_string(reinterpret_cast<std::uintptr_t>(w)) + "\n";
  all += "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
  std::wstring tmp = infoPath + L".tmp";
  if (FILE* f = _wfopen(tmp.c_str(), L"wb")) {
    std::fwrite(all.data(), 1, all.size(), f);
    std::fclose(f);
    MoveFileExW(tmp.c_str(), infoPath.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  note("started");
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}
