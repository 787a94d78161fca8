#include <windows.h>
#include <shellapi.h>

#include <mutex>
#include <vector>

#include "platform/native_window.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

constexpr UINT kRunQueued = WM_APP + 1;
constexpr wchar_t kClass[] = L"Orvik";

Rect fromRECT(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

class Win32Window final : public NativeWindow {
 public:
  explicit Win32Window(Events events) : events_(std::move(events)) {}
  ~Win32Window() override {
    // Destroyed by its owner rather than closed by the user: the thread's
    // message loop has ended already and must not see another quit message.
    ownerDestroys_ = true;
    if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  }

  void* handle() const override { return hwnd_; }
  void show() override {
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
  }
  Rect clientArea() const override {
    RECT r{};
    GetClientRect(hwnd_, &r);
    return fromRECT(r);
  }
  Rect frame() const override {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    return fromRECT(r);
  }
  void post(std::function<void()> f) override {
    {
      std::lock_guard<std::mutex> l(mu_);
      queue_.push_back(std::move(f));
    }
    PostMessageW(hwnd_, kRunQueued, 0, 0);
  }
  void close() override { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }
  void runLoop() override {
    MSG msg;
    for (;;) {
      BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0 || got == -1) return;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  bool pumpUntil(const std::function<bool()>& done) override {
    MSG msg;
    while (!done()) {
      BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == -1) return false;
      if (got == 0) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that follows
        return false;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return true;
  }

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  HWND hwnd_ = nullptr;

 private:
  void runQueued() {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> l(mu_);
      batch.swap(queue_);
    }
    for (auto& f : batch) f();
  }
  static void call(const std::function<void()>& f) {
    if (f) f();
  }

  Events events_;
  std::mutex mu_;
  std::vector<std::function<void()>> queue_;
  bool ownerDestroys_ = false;
};

LRESULT CALLBACK Win32Window::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* w = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!w) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_DESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      if (!w->ownerDestroys_) PostQuitMessage(0);
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      call(w->events_.moved);
      break;
    case WM_SIZE:
      call(w->events_.resized);
      break;
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE) call(w->events_.activated);
      break;
    case WM_DPICHANGED: {
      Rect suggested = fromRECT(*reinterpret_cast<const RECT*>(lp));
      Rect r = w->events_.placeAtNewDpi ? w->events_.placeAtNewDpi(suggested) : suggested;
      if (r.w() > 0 && r.h() > 0)
        SetWindowPos(hwnd, nullptr, r.l, r.t, r.w(), r.h(), SWP_NOZORDER | SWP_NOACTIVATE);
      call(w->events_.resized);
      return 0;
    }
    case kRunQueued:
      w->runQueued();
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HMODULE thisModule() {
  HMODULE mod = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&Win32Window::windowProc), &mod);
  return mod;
}

void registerClass(HMODULE mod) {
  static std::once_flag once;
  std::call_once(once, [mod] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = 0;
    wc.lpfnWndProc = Win32Window::windowProc;
    wc.hInstance = mod;
    wc.hIcon = static_cast<HICON>(LoadImageW(mod, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    wc.hCursor = nullptr;
    wc.hbrBackground = CreateSolidBrush(RGB(0xFA, 0xFA, 0xFA));  // kept for the life of the process
    wc.lpszClassName = kClass;
    RegisterClassExW(&wc);
  });
}

}  // namespace

Result<std::unique_ptr<NativeWindow>> NativeWindow::create(const Rect& r, Events events) {
  HMODULE mod = thisModule();
  registerClass(mod);
  std::unique_ptr<Win32Window> w(new Win32Window(std::move(events)));
  HWND hwnd = CreateWindowExW(0, kClass, L"Orvik", WS_OVERLAPPEDWINDOW, r.l, r.t, r.w(),
                              r.h(), nullptr, nullptr, mod, w.get());
  if (!hwnd) return fail("CreateWindowEx failed");
  w->hwnd_ = hwnd;
  return std::unique_ptr<NativeWindow>(std::move(w));
}

int systemDpi() {
  using GetDpiForSystemFn = UINT(WINAPI*)();
  static auto fn = reinterpret_cast<GetDpiForSystemFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForSystem")));
  UINT dpi = fn ? fn() : 0;
  return dpi ? static_cast<int>(dpi) : 96;
}

Rect primaryWorkArea() {
  RECT r{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) return {};
  return fromRECT(r);
}

Rect workAreaOf(const Rect& r) {
  RECT rc{r.l, r.t, r.r, r.b};
  HMONITOR mon = MonitorFromRect(&rc, MONITOR_DEFAULTTONEAREST);
  if (!mon) return {};
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  if (!GetMonitorInfoW(mon, &mi)) return {};
  return fromRECT(mi.rcWork);
}

void messageBox(const std::string& text) {
  MessageBoxW(nullptr, toWide(text).c_str(), L"Orvik", MB_OK | MB_ICONINFORMATION);
}

long long shellOpen(const std::string& url) {
  auto r = ShellExecuteW(nullptr, L"open", toWide(url).c_str(), nullptr, nullptr, SW_SHOW);
  return static_cast<long long>(reinterpret_cast<INT_PTR>(r));
}

void setProcessEnv(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(toWide(name).c_str(), toWide(value).c_str());
}

}  // namespace orvik::platform
