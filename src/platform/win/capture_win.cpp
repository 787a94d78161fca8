// The screen on Windows: metrics, DPI, and drawing a window or the screen
// into a DIB section.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <optional>

#include "platform/capture.h"
#include "platform/win/dib_win.h"
#include "platform/win/scoped_gdi.h"

namespace orvik::platform {
namespace {

constexpr UINT kRenderFullContent = 2;  // PW_RENDERFULLCONTENT
constexpr int kMdtEffectiveDpi = 0;

using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using SetThreadDpiAwarenessContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);

struct LibraryTraits {
  using Handle = HMODULE;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { FreeLibrary(h); }
};

// Puts the thread's DPI awareness back on every way out.
class ThreadAwareness {
 public:
  ThreadAwareness(SetThreadDpiAwarenessContextFn set, DPI_AWARENESS_CONTEXT to) : set_(set), old_(set(to)) {}
  ~ThreadAwareness() {
    if (old_) set_(old_);
  }
  ThreadAwareness(const ThreadAwareness&) = delete;
  ThreadAwareness& operator=(const ThreadAwareness&) = delete;
  bool ok() const { return old_ != nullptr; }

 private:
  SetThreadDpiAwarenessContextFn set_;
  DPI_AWARENESS_CONTEXT old_;
};

class Win32Capture final : public CapturePort {
 public:
  std::int32_t systemMetric(std::int32_t index) override { return GetSystemMetrics(index); }

  std::int32_t screenDpi() override {
    ScopedScreenDC dc(GetDC(nullptr));
    if (!dc) return 0;
    return GetDeviceCaps(dc.get(), LOGPIXELSY);
  }

  std::int32_t monitorDpi(Win h) override {
    // Both live in libraries of Windows 8.1 and 10: asked for by name.
    ScopedGeneric<LibraryTraits> shcore(LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!shcore || !user32) return 0;
    auto getDpi = reinterpret_cast<GetDpiForMonitorFn>(
        reinterpret_cast<void*>(GetProcAddress(shcore.get(), "GetDpiForMonitor")));
    auto setAwareness = reinterpret_cast<SetThreadDpiAwarenessContextFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetThreadDpiAwarenessContext")));
    if (!getDpi || !setAwareness) return 0;
    // The calls run on the executor's own thread, so the thread's awareness
    // is this operation's alone until it is put back.
    ThreadAwareness aware(setAwareness, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    if (!aware.ok()) return 0;
    HMONITOR mon = MonitorFromWindow(reinterpret_cast<HWND>(h.h), MONITOR_DEFAULTTONEAREST);
    UINT x = 0, y = 0;
    if (!mon || FAILED(getDpi(mon, kMdtEffectiveDpi, &x, &y))) return 0;
    return static_cast<std::int32_t>(y);
  }

  Grab grab(Win h, const Rect& area, const std::function<void(const std::uint8_t*)>& use) override {
    Grab g;
    std::lock_guard<std::mutex> l(mu_);
    ScopedScreenDC screen(GetDC(nullptr));
    if (!screen) return g;
    ScopedMemoryDC mem(CreateCompatibleDC(screen.get()));
    if (!mem) return g;
    const Dib* bmp = bitmapOf(screen.get(), area.w(), area.h());
    if (!bmp) return g;
    g.dib = true;
    {
      ScopedSelect selected(mem.get(), bmp->bitmap.get());
      if (h)
        g.drew = PrintWindow(reinterpret_cast<HWND>(h.h), mem.get(), kRenderFullContent) != FALSE;
      else
        g.drew = BitBlt(mem.get(), 0, 0, area.w(), area.h(), screen.get(), area.l, area.t, SRCCOPY) != FALSE;
      GdiFlush();
    }
    use(bmp->bits);
    dropLarge();
    return g;
  }

 private:
  // A bitmap of the size asked for. The last one is kept for the next
  // capture of the same size (the screen, most of the time): a fresh DIB
  // section is megabytes of new pages each time. Pictures larger than a 4K
  // screen are not kept.
  const Dib* bitmapOf(HDC screen, std::int32_t width, std::int32_t height) {
    if (kept_ && keptW_ == width && keptH_ == height) {
      // Black again, as a new one is: a drawing that paints nothing must not
      // show the picture taken before.
      std::memset(kept_->bits, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
      return &*kept_;
    }
    kept_.reset();
    kept_ = dib(screen, width, height);
    if (!kept_) return nullptr;
    keptW_ = width;
    keptH_ = height;
    return &*kept_;
  }
  // A bitmap too large to keep goes once its pixels were used.
  void dropLarge() {
    if (kept_ && std::int64_t(keptW_) * keptH_ > kKeepPixels) kept_.reset();
  }
  static constexpr std::int64_t kKeepPixels = std::int64_t(3840) * 2160;
  std::mutex mu_;
  std::optional<Dib> kept_;  // guarded by mu_
  std::int32_t keptW_ = 0, keptH_ = 0;
};

}  // namespace

CapturePort& capturePort() {
  static Win32Capture port;
  return port;
}

void declareDpiAware() { SetProcessDPIAware(); }

}  // namespace orvik::platform
