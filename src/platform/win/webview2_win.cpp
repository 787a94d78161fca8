// The real web view: the installed Microsoft Edge WebView2 Runtime, found
// and loaded the way the published loader does it (no loader DLL ships with
// the agent).
#include <windows.h>
#include <objbase.h>

#include <memory>
#include <type_traits>

#include "base/format.h"
#include "platform/web_view.h"
#include "platform/win/text_win.h"
#include "platform/win/webview2_api.h"
#include "platform/win/webview2_view.h"

namespace orvik::platform {
namespace {

constexpr wchar_t kRuntimeClient[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// A handler object: answers only IUnknown, counts no references and is
// never freed, so the view may keep it as long as it likes.
template <class Interface, class... Args>
class Handler final : public Interface {
 public:
  explicit Handler(std::function<void(Args...)> f) : f_(std::move(f)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    f_(args...);
    return S_OK;
  }

 private:
  std::function<void(Args...)> f_;
};

template <class Interface, class... Args>
Interface* keptHandler(std::type_identity_t<std::function<void(Args...)>> f) {
  return new Handler<Interface, Args...>(std::move(f));  // kept for the life of the process
}

// A text the view allocated with CoTaskMemAlloc.
std::string takeText(LPWSTR w) {
  if (!w) return {};
  std::string s = toUtf8(w);
  CoTaskMemFree(w);
  return s;
}

std::wstring regText(HKEY root, const std::wstring& key, const wchar_t* value, DWORD flags) {
  wchar_t buf[1024];
  DWORD size = sizeof(buf);
  if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ | flags, nullptr, buf, &size) != ERROR_SUCCESS) return {};
  return buf;
}

struct Runtime {
  std::wstring version;
  std::wstring folder;  // the version's folder under Application
};

std::wstring envText(const wchar_t* name) {
  wchar_t buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(name, buf, MAX_PATH);
  return n && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

// The machine-wide runtime (registered in the 32-bit view), then the user's.
std::optional<Runtime> findRuntime() {
  struct Place {
    HKEY root;
    DWORD flags;
    const wchar_t* base;
  } places[] = {
      {HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY, L"ProgramFiles(x86)"},
      {HKEY_CURRENT_USER, 0, L"LOCALAPPDATA"},
  };
  for (const auto& p : places) {
    std::wstring version = regText(p.root, std::wstring(L"Software\\Microsoft\\EdgeUpdate\\Clients\\") + kRuntimeClient,
                                   L"pv", p.flags);
    if (version.empty() || version == L"0.0.0.0") continue;
    std::wstring folder = regText(
        p.root, std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + kRuntimeClient, L"EBWebView", p.flags);
    if (folder.empty()) {
      std::wstring base = envText(p.base);
      if (base.empty()) base = envText(L"ProgramFiles");
      folder = base + L"\\Microsoft\\EdgeWebView\\Application\\" + version;
    }
    return Runtime{version, folder};
  }
  return std::nullopt;
}

const wchar_t* archFolder() {
#if defined(_M_ARM64) || defined(__aarch64__)
  return L"arm64";
#elif defined(_WIN64)
  return L"x64";
#else
  return L"x86";
#endif
}

Error hresultError(const char* what, HRESULT hr) { return Error(fmt("%s 0x%08X", what, static_cast<unsigned>(hr))); }

class WebView2 final : public WebView {
 public:
  WebView2() = default;
  explicit WebView2(wv2::ICoreWebView2Controller* c) : controller_(c) { c->AddRef(); }
  ~WebView2() override {
    if (core_) core_->Release();
    if (controller_) {
      controller_->Close();
      controller_->Release();
    }
    if (env_) env_->Release();
  }

  Status create(NativeWindow& window, const std::string& folder,
                std::function<void(const std::string&)> onMessage) override {
    auto runtime = findRuntime();
    if (!runtime) return fail("no WebView2 runtime");
    std::wstring dll = runtime->folder + L"\\EBWebView\\" + archFolder() + L"\\EmbeddedBrowserWebView.dll";
    HMODULE mod = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);  // kept loaded
    if (!mod) return fail("load " + toUtf8(dll) + ": error " + std::to_string(GetLastError()));
    auto create = reinterpret_cast<wv2::CreateEnvironmentInternalFn>(
        reinterpret_cast<void*>(GetProcAddress(mod, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (!create) return fail("the WebView2 runtime has no environment entry point");

    HWND hwnd = static_cast<HWND>(window.handle());
    // The handlers may outlive this call (a window closed while starting).
    struct Starting {
      bool done = false;
      HRESULT failure = S_OK;
    };
    auto state = std::make_shared<Starting>();
    auto* onController = keptHandler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                     wv2::ICoreWebView2Controller*>(
        [this, state](HRESULT hr, wv2::ICoreWebView2Controller* c) {
          if (state->done) return;
          if (SUCCEEDED(hr) && c) {
            c->AddRef();
            controller_ = c;
          } else {
            state->failure = FAILED(hr) ? hr : E_FAIL;
          }
          state->done = true;
        });
    auto* onEnv = keptHandler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                              wv2::ICoreWebView2Environment*>(
        [this, hwnd, onController, state](HRESULT hr, wv2::ICoreWebView2Environment* env) {
          if (state->done) return;
          if (FAILED(hr) || !env) {
            state->failure = FAILED(hr) ? hr : E_FAIL;
            state->done = true;
            return;
          }
          env->AddRef();
          env_ = env;
          if (HRESULT h = env->CreateCoreWebView2Controller(hwnd, onController); FAILED(h)) {
            state->failure = h;
            state->done = true;
          }
        });
    HRESULT hr = create(true, 0, toWide(folder).c_str(), nullptr, onEnv);
    if (FAILED(hr)) return hresultError("CreateWebViewEnvironment", hr);
    // The handlers run from this thread's messages.
    if (!window.pumpUntil([&] { return state->done; })) {
      state->done = true;  // a late answer must not touch a view that is gone
      return fail("the window closed while the view was starting");
    }
    if (FAILED(state->failure)) return hresultError("WebView2", state->failure);
    if (HRESULT h = controller_->get_CoreWebView2(&core_); FAILED(h)) return hresultError("get_CoreWebView2", h);

    auto* onMsg = keptHandler<wv2::ICoreWebView2WebMessageReceivedEventHandler, wv2::ICoreWebView2*,
                              wv2::ICoreWebView2WebMessageReceivedEventArgs*>(
        [onMessage](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
          LPWSTR text = nullptr;
          // Messages that are not texts (objects, numbers) fail here and are dropped.
          if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return;
          if (onMessage) onMessage(takeText(text));
        });
    wv2::EventToken token{};
    if (HRESULT h = core_->add_WebMessageReceived(onMsg, &token); FAILED(h)) return eventError(34, h);
    return {};
  }

  Status restrictSettings() override {
    auto core = coreView();
    if (!core) return core.error();
    wv2::ICoreWebView2Settings* settings = nullptr;
    if (HRESULT h = (*core)->get_Settings(&settings); FAILED(h) || !settings) return hresultError("get_Settings", h);
    HRESULT a = settings->put_AreDevToolsEnabled(FALSE);
    HRESULT b = settings->put_IsStatusBarEnabled(FALSE);
    settings->Release();
    if (FAILED(a)) return hresultError("put_AreDevToolsEnabled", a);
    if (FAILED(b)) return hresultError("put_IsStatusBarEnabled", b);
    return {};
  }
  Status addScriptOnDocumentCreated(const std::string& script) override {
    if (!core_) return fail("no WebView2 controller");
    if (HRESULT h = core_->AddScriptToExecuteOnDocumentCreated(toWide(script).c_str(), nullptr); FAILED(h))
      return hresultError("AddScriptToExecuteOnDocumentCreated", h);
    return {};
  }
  Status navigate(const std::string& url) override {
    if (!core_) return fail("no WebView2 controller");
    if (HRESULT h = core_->Navigate(toWide(url).c_str()); FAILED(h)) return hresultError("Navigate", h);
    return {};
  }
  Status navigateToString(const std::string& html) override {
    if (!core_) return fail("no WebView2 controller");
    if (HRESULT h = core_->NavigateToString(toWide(html).c_str()); FAILED(h)) return hresultError("NavigateToString", h);
    return {};
  }
  void setVisible(bool visible) override {
    if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
  }
  void setBounds(const Rect& r) override {
    if (controller_) controller_->put_Bounds(RECT{r.l, r.t, r.r, r.b});
  }
  bool focus() override { return controller_ && SUCCEEDED(controller_->MoveFocus(wv2::kMoveFocusProgrammatic)); }
  void parentMoved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  Status onNavigationStarting(std::function<void(NavigationEvent&)> check) override {
    return addNavigation(&wv2::ICoreWebView2::add_NavigationStarting, 7, std::move(check));
  }
  Status onFrameNavigationStarting(std::function<void(NavigationEvent&)> check) override {
    return addNavigation(&wv2::ICoreWebView2::add_FrameNavigationStarting, 17, std::move(check));
  }
  Status onAcceleratorKey(std::function<bool(unsigned, bool, bool, bool)> handler) override {
    if (!controller_) return fail("no WebView2 controller");
    auto* h = keptHandler<wv2::ICoreWebView2AcceleratorKeyPressedEventHandler, wv2::ICoreWebView2Controller*,
                          wv2::ICoreWebView2AcceleratorKeyPressedEventArgs*>(
        [handler](wv2::ICoreWebView2Controller*, wv2::ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
          wv2::KeyEventKind kind = wv2::kKeyUp;
          UINT key = 0;
          if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return;
          if (kind != wv2::kKeyDown && kind != wv2::kSystemKeyDown) return;
          bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0, alt = GetKeyState(VK_MENU) < 0;
          if (handler(key, ctrl, shift, alt)) args->put_Handled(TRUE);
        });
    wv2::EventToken token{};
    if (HRESULT hr = controller_->add_AcceleratorKeyPressed(h, &token); FAILED(hr))
      return hresultError("add_AcceleratorKeyPressed", hr);
    return {};
  }
  Status onNewWindowRequested(std::function<void(NewWindowEvent&)> handler) override {
    auto core = coreView();
    if (!core) return core.error();
    auto* h = keptHandler<wv2::ICoreWebView2NewWindowRequestedEventHandler, wv2::ICoreWebView2*,
                          wv2::ICoreWebView2NewWindowRequestedEventArgs*>(
        [handler](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
          NewWindowEvent e;
          LPWSTR uri = nullptr;
          if (SUCCEEDED(args->get_Uri(&uri))) e.uri = takeText(uri);
          BOOL user = FALSE;
          e.userInitiated = SUCCEEDED(args->get_IsUserInitiated(&user)) && user;
          handler(e);
          if (e.handled) args->put_Handled(TRUE);
        });
    wv2::EventToken token{};
    if (HRESULT hr = (*core)->add_NewWindowRequested(h, &token); FAILED(hr)) return eventError(44, hr);
    return {};
  }

 private:
  using AddNavigation = decltype(&wv2::ICoreWebView2::add_NavigationStarting);

  Status addNavigation(AddNavigation add, int slot, std::function<void(NavigationEvent&)> check) {
    auto core = coreView();
    if (!core) return core.error();
    auto* h = keptHandler<wv2::ICoreWebView2NavigationStartingEventHandler, wv2::ICoreWebView2*,
                          wv2::ICoreWebView2NavigationStartingEventArgs*>(
        [check](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) {
          NavigationEvent e;
          LPWSTR uri = nullptr;
          if (SUCCEEDED(args->get_Uri(&uri))) e.uri = takeText(uri);
          BOOL user = FALSE;
          e.userInitiated = SUCCEEDED(args->get_IsUserInitiated(&user)) && user;
          check(e);
          if (e.cancel) args->put_Cancel(TRUE);
        });
    wv2::EventToken token{};
    if (HRESULT hr = ((*core)->*add)(h, &token); FAILED(hr)) return eventError(slot, hr);
    return {};
  }

  // The core view of the controller, as the registrations need it.
  Result<wv2::ICoreWebView2*> coreView() {
    if (!controller_) return fail("no WebView2 controller");
    if (!core_) {
      if (HRESULT h = controller_->get_CoreWebView2(&core_); FAILED(h)) return hresultError("get_CoreWebView2", h);
    }
    return core_;
  }

  static Error eventError(int slot, HRESULT hr) {
    return Error(fmt("WebView2 event %d: 0x%08X", slot, static_cast<unsigned>(hr)));
  }

  wv2::ICoreWebView2Environment* env_ = nullptr;
  wv2::ICoreWebView2Controller* controller_ = nullptr;
  wv2::ICoreWebView2* core_ = nullptr;
};

}  // namespace

std::unique_ptr<WebView> webView2WithController(wv2::ICoreWebView2Controller* controller) {
  return std::unique_ptr<WebView>(new WebView2(controller));
}

WebViewPlatform realWebView() {
  WebViewPlatform p;
  p.runtimeVersion = []() -> std::optional<std::string> {
    auto r = findRuntime();
    if (!r) return std::nullopt;
    return toUtf8(r->version);
  };
  p.newView = [] { return std::unique_ptr<WebView>(new WebView2()); };
  return p;
}

}  // namespace orvik::platform
