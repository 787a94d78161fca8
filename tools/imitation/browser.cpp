// The browser imitation: looks to the agent's KROS account sign-in like
// Google Chrome showing the account's sign-in page, for the Windows tests
// only. The tests copy it into the Program Files folder's
// Google\Chrome\Application as chrome.exe and start it there:
//
//   chrome.exe --log FILE --host HOST --return URL [--scenario S]
//              [--email TEXT] [--windows N] [--empty-password 1]
//
// Each of its N top-level windows (class "Chrome_WidgetWin_1") answers
// WM_GETOBJECT for OBJID_CLIENT with an IAccessible of its own (child ids
// from 1):
//
//   [] client (10)
//     [0] "Panel s nástrojmi" tool bar (22), object
//        [0 0] the address bar, editable text (42): HOST/Account/Login?ReturnUrl=...
//     [1] document (15), object, value https://HOST/Account/Login?ReturnUrl=... whose
//         return address is client "Kros.Desktop" with redirect_uri URL:
//        static text (41) "Prihlásenie do KROS účtu"
//        editable text (42) "Email", value TEXT (empty without --email)
//        editable text (42) "Heslo", STATE_SYSTEM_PROTECTED; its value reads as
//            one "•" per character (nothing with --empty-password 1)
//        push button (43) "Prihlásiť sa"
//        push button (43) "Prihlásiť sa cez Google"
//        static text (41) "Zabudli ste heslo?"
//
// Pressing "Prihlásiť sa" (accDoDefaultAction), by scenario:
//   ok       the page goes to URL?code=...&state=... (the program's return address)
//   invalid  the text "Nesprávny e-mail alebo heslo." appears and stays
//   other    the page goes to https://HOST/Account/TwoFactor (another page of the service)
//   silent   nothing happens
//   wake     as ok, but the window starts minimised and its document exists
//            only once it is woken: restored, or asked by UI Automation
//
// The log gets "email <value>", "password <n> chars" (never the password),
// "press <button name>" and "woken" lines.
#include <windows.h>
#include <oleacc.h>
#include <oleauto.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr UINT kNavigate = WM_APP + 1;
constexpr LONG kUiaRootObjectId = -25;
constexpr IID kIAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

std::wstring g_log, g_host, g_return, g_scenario = L"ok", g_email;
bool g_emptyPassword = false;

std::string utf8(const std::wstring& w) {
  if (w.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

void logLine(const std::string& line) {
  if (g_log.empty()) return;
  if (FILE* f = _wfopen(g_log.c_str(), L"ab")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

std::wstring escaped(const std::wstring& s) {
  static const wchar_t* hex = L"0123456789ABCDEF";
  std::wstring out;
  for (unsigned char c : utf8(s)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<wchar_t>(c);
    } else {
      out += L'%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::wstring signInPath() {
  return L"/Account/Login?ReturnUrl=" +
         escaped(L"/connect/authorize/callback?client_id=Kros.Desktop&redirect_uri=" + escaped(g_return) +
                 L"&response_type=code&scope=openid");
}

class Node;

struct Item {
  std::wstring name, value;
  LONG role = ROLE_SYSTEM_CLIENT;
  LONG state = 0;
  Node* obj = nullptr;  // a child object; its facts are its own
};

Item item(std::wstring name, LONG role, LONG state = 0, std::wstring value = L"") {
  Item i;
  i.name = std::move(name);
  i.role = role;
  i.state = state;
  i.value = std::move(value);
  return i;
}

// One accessible object with simple elements and child objects. Objects
// live as long as the program, so a reference the agent still holds after a
// navigation answers for a page that is gone, as a browser's does.
class Node : public IAccessible {
 public:
  Node(Item self, HWND window) : self(std::move(self)), window_(window) {}
  Node* addObject(Item facts) {
    Node* n = new Node(std::move(facts), window_);
    Item k;
    k.obj = n;
    kids.push_back(k);
    return n;
  }

  Item self;
  std::vector<Item> kids;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kIAccessible) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs_); }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  STDMETHODIMP get_accParent(IDispatch** out) override {
    *out = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP get_accChildCount(LONG* n) override {
    *n = static_cast<LONG>(kids.size());
    return S_OK;
  }
  STDMETHODIMP get_accChild(VARIANT id, IDispatch** out) override {
    *out = nullptr;
    if (id.vt != VT_I4 || id.lVal < 1 || id.lVal > static_cast<LONG>(kids.size())) return E_INVALIDARG;
    Node* n = kids[static_cast<size_t>(id.lVal - 1)].obj;
    if (!n) return S_FALSE;
    *out = n;
    n->AddRef();
    return S_OK;
  }
  STDMETHODIMP get_accName(VARIANT id, BSTR* out) override {
    const Item* f = facts(id);
    return f ? text(f->name, out) : fail(out);
  }
  STDMETHODIMP get_accValue(VARIANT id, BSTR* out) override {
    const Item* f = facts(id);
    if (!f) return fail(out);
    if (f->state & STATE_SYSTEM_PROTECTED)
      return text(g_emptyPassword ? std::wstring() : std::wstring(f->value.size(), L'\x2022'), out);
    return text(f->value, out);
  }
  STDMETHODIMP get_accDescription(VARIANT, BSTR* out) override { return text(L"", out); }
  STDMETHODIMP get_accRole(VARIANT id, VARIANT* out) override { return number(id, &Item::role, out); }
  STDMETHODIMP get_accState(VARIANT id, VARIANT* out) override { return number(id, &Item::state, out); }
  STDMETHODIMP get_accHelp(VARIANT, BSTR* out) override { return text(L"", out); }
  STDMETHODIMP get_accHelpTopic(BSTR* out, VARIANT, LONG* topic) override {
    *topic = 0;
    return text(L"", out);
  }
  STDMETHODIMP get_accKeyboardShortcut(VARIANT, BSTR* out) override { return text(L"", out); }
  STDMETHODIMP get_accFocus(VARIANT* out) override {
    VariantInit(out);
    return S_FALSE;
  }
  STDMETHODIMP get_accSelection(VARIANT* out) override {
    VariantInit(out);
    return S_FALSE;
  }
  STDMETHODIMP get_accDefaultAction(VARIANT, BSTR* out) override { return text(L"", out); }
  STDMETHODIMP accSelect(LONG, VARIANT) override { return E_NOTIMPL; }
  STDMETHODIMP accLocation(LONG* l, LONG* t, LONG* w, LONG* h, VARIANT id) override {
    if (!facts(id)) return E_INVALIDARG;
    RECT r{};
    GetWindowRect(window_, &r);
    *l = r.left;
    *t = r.top;
    *w = r.right - r.left;
    *h = r.bottom - r.top;
    return S_OK;
  }
  STDMETHODIMP accNavigate(LONG, VARIANT, VARIANT* out) override {
    VariantInit(out);
    return E_NOTIMPL;
  }
  STDMETHODIMP accHitTest(LONG, LONG, VARIANT* out) override {
    VariantInit(out);
    return E_NOTIMPL;
  }
  STDMETHODIMP accDoDefaultAction(VARIANT id) override {
    const Item* f = facts(id);
    if (!f || f->role != ROLE_SYSTEM_PUSHBUTTON) return E_INVALIDARG;
    logLine("press " + utf8(f->name));
    // The page answers later, as a browser's does once the form is sent.
    if (f->name == L"Prihlásiť sa") PostMessageW(window_, kNavigate, 0, 0);
    return S_OK;
  }
  STDMETHODIMP put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP put_accValue(VARIANT id, BSTR v) override {
    Item* f = facts(id);
    if (!f || f->role != ROLE_SYSTEM_TEXT) return E_INVALIDARG;
    f->value.assign(v ? v : L"", v ? SysStringLen(v) : 0);
    if (f->state & STATE_SYSTEM_PROTECTED)
      logLine("password " + std::to_string(f->value.size()) + " chars");
    else
      logLine("email " + utf8(f->value));
    return S_OK;
  }

 private:
  Item* facts(const VARIANT& id) {
    if (id.vt != VT_I4) return nullptr;
    if (id.lVal == CHILDID_SELF) return &self;
    if (id.lVal < 1 || id.lVal > static_cast<LONG>(kids.size())) return nullptr;
    Item& k = kids[static_cast<size_t>(id.lVal - 1)];
    return k.obj ? nullptr : &k;
  }
  static HRESULT fail(BSTR* out) {
    *out = nullptr;
    return E_INVALIDARG;
  }
  static HRESULT text(const std::wstring& s, BSTR* out) {
    *out = nullptr;
    if (s.empty()) return S_FALSE;
    *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return S_OK;
  }
  HRESULT number(const VARIANT& id, LONG Item::*m, VARIANT* out) {
    VariantInit(out);
    const Item* f = facts(id);
    if (!f) return E_INVALIDARG;
    out->vt = VT_I4;
    out->lVal = f->*m;
    return S_OK;
  }

  HWND window_;
  LONG refs_ = 1;
};

struct Tab {
  Node* root = nullptr;
  Node* toolbar = nullptr;
  Node* doc = nullptr;
  bool woken = false;
  bool minimised = false;
};
std::map<HWND, Tab> g_tabs;

void setBar(Tab& t, const std::wstring& shown) { t.toolbar->kids[0].value = shown; }

void addDocument(Tab& t, HWND h) {
  t.doc = t.root->addObject(item(L"Prihlásenie | KROS účet", ROLE_SYSTEM_DOCUMENT, 0,
                                 L"https://" + g_host + signInPath()));
  t.doc->kids = {item(L"Prihlásenie do KROS účtu", ROLE_SYSTEM_STATICTEXT),
                 item(L"Email", ROLE_SYSTEM_TEXT, STATE_SYSTEM_FOCUSABLE, g_email),
                 item(L"Heslo", ROLE_SYSTEM_TEXT, STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_PROTECTED),
                 item(L"Prihlásiť sa", ROLE_SYSTEM_PUSHBUTTON, STATE_SYSTEM_FOCUSABLE),
                 item(L"Prihlásiť sa cez Google", ROLE_SYSTEM_PUSHBUTTON, STATE_SYSTEM_FOCUSABLE),
                 item(L"Zabudli ste heslo?", ROLE_SYSTEM_STATICTEXT)};
}

void buildTab(HWND h) {
  Tab& t = g_tabs[h];
  t.root = new Node(item(L"", ROLE_SYSTEM_CLIENT), h);
  t.toolbar = t.root->addObject(item(L"Panel s nástrojmi", ROLE_SYSTEM_TOOLBAR));
  t.toolbar->kids = {item(L"Panel s adresou a vyhľadávaním", ROLE_SYSTEM_TEXT, STATE_SYSTEM_FOCUSABLE)};
  setBar(t, g_host + signInPath());
  if (g_scenario != L"wake") addDocument(t, h);
}

void wake(Tab& t, HWND h) {
  if (g_scenario != L"wake" || t.woken) return;
  t.woken = true;
  logLine("woken");
  addDocument(t, h);
}

void navigate(Tab& t) {
  const std::wstring& s = g_scenario;
  if (s == L"ok" || s == L"wake") {
    const std::wstring back = g_return + L"?code=SplxlOBeZQQYbYS6WxSbIA&state=af0ifjsldkj";
    t.doc->self.value = back;
    t.doc->kids = {item(L"Prihlásenie prebehlo. Môžete zavrieť toto okno.", ROLE_SYSTEM_STATICTEXT)};
    setBar(t, back.substr(back.find(L"//") + 2));
  } else if (s == L"invalid") {
    t.doc->kids.push_back(item(L"Nesprávny e-mail alebo heslo.", ROLE_SYSTEM_STATICTEXT));
  } else if (s == L"other") {
    t.doc->self.value = L"https://" + g_host + L"/Account/TwoFactor?ReturnUrl=" + escaped(L"/connect/authorize");
    t.doc->kids = {item(L"Overenie v dvoch krokoch", ROLE_SYSTEM_STATICTEXT)};
    setBar(t, g_host + L"/Account/TwoFactor");
  }
}

using LresultFromObjectFn = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);
LresultFromObjectFn g_lresult;

LRESULT CALLBACK browserProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto it = g_tabs.find(h);
  if (it != g_tabs.end()) {
    Tab& t = it->second;
    if (msg == WM_GETOBJECT && static_cast<LONG>(lp) == OBJID_CLIENT && g_lresult)
      return g_lresult(kIAccessible, wp, static_cast<IAccessible*>(t.root));
    if (msg == WM_GETOBJECT && static_cast<LONG>(lp) == kUiaRootObjectId) wake(t, h);
    if (msg == WM_SIZE) {
      if (wp == SIZE_MINIMIZED) t.minimised = true;
      else if (t.minimised) wake(t, h);
    }
    if (msg == kNavigate) {
      navigate(t);
      return 0;
    }
  }
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, LPWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  int windows = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::wstring k = argv[i], v = argv[i + 1];
    if (k == L"--log") g_log = v;
    else if (k == L"--host") g_host = v;
    else if (k == L"--return") g_return = v;
    else if (k == L"--scenario") g_scenario = v;
    else if (k == L"--email") g_email = v;
    else if (k == L"--windows") windows = std::stoi(v);
    else if (k == L"--empty-password") g_emptyPassword = v == L"1";
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  if (HMODULE m = LoadLibraryW(L"oleacc.dll"))
    g_lresult = reinterpret_cast<LresultFromObjectFn>(reinterpret_cast<void*>(GetProcAddress(m, "LresultFromObject")));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = browserProc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"Chrome_WidgetWin_1";
  RegisterClassExW(&wc);
  for (int i = 0; i < windows; ++i) {
    HWND h = CreateWindowExW(0, L"Chrome_WidgetWin_1", L"Prihlásenie | KROS účet - Google Chrome",
                             WS_OVERLAPPEDWINDOW, 100 + 40 * i, 100 + 40 * i, 640, 480, nullptr, nullptr, inst,
                             nullptr);
    if (!h) return 3;
    buildTab(h);
    ShowWindow(h, g_scenario == L"wake" ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);
  }
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}
