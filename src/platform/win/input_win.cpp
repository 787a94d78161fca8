// Input, focus and keyboard layouts on Windows: one Win32 call each.
#include <windows.h>

#include "platform/input.h"
#include "platform/machine_facts.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

// The shipped 32-bit build passes its records with the size Windows expects
// there; the 64-bit build's are larger but are passed the same way.
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(INPUT) == 28, "INPUT records of the 32-bit build are 28 bytes");
static_assert(sizeof(GUITHREADINFO) == 48, "GUITHREADINFO of the 32-bit build is 48 bytes");
#endif

HWND hw(Win h) { return reinterpret_cast<HWND>(h.h); }

struct DesktopTraits {
  using Handle = HDESK;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { CloseDesktop(h); }
};

class Win32Input final : public InputPort {
 public:
  bool inputDesktopReady() override {
    ScopedGeneric<DesktopTraits> d(OpenInputDesktop(0, FALSE, DESKTOP_SWITCHDESKTOP));
    return d.valid();
  }
  bool remoteSession() override { return platform::remoteSession(); }

  Inserted sendInput(const std::vector<InputRecord>& records) override {
    std::vector<INPUT> in(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      const InputRecord& r = records[i];
      INPUT& x = in[i];
      if (r.type == InputRecord::kKeyboard) {
        x.type = INPUT_KEYBOARD;
        x.ki.wVk = r.vk;
        x.ki.wScan = r.scan;
        x.ki.dwFlags = r.flags;
      } else {
        x.type = INPUT_MOUSE;
        x.mi.dwFlags = r.flags;
        x.mi.mouseData = static_cast<DWORD>(r.mouseData);
      }
    }
    SetLastError(0);
    UINT n = in.empty() ? 0 : SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
    Inserted out{n, ""};
    if (n != records.size()) out.error = errorText(GetLastError());
    return out;
  }
  void setCursorPos(std::int32_t x, std::int32_t y) override { SetCursorPos(x, y); }

  void sleepMs(std::uint32_t ms) override { Sleep(ms); }
  std::int64_t nowMs() override { return static_cast<std::int64_t>(GetTickCount64()); }

  Win foreground() override { return Win(reinterpret_cast<Word>(GetForegroundWindow())); }
  std::optional<Win> focused() override {
    GUITHREADINFO gti{};
    gti.cbSize = sizeof gti;
    if (!GetGUIThreadInfo(0, &gti)) return std::nullopt;
    return Win(reinterpret_cast<Word>(gti.hwndFocus));
  }
  bool setForeground(Win h) override { return SetForegroundWindow(hw(h)) != FALSE; }
  void bringToTop(Win h) override { BringWindowToTop(hw(h)); }
  bool iconic(Win h) override { return IsIconic(hw(h)) != FALSE; }
  void restoreAsync(Win h) override { ShowWindowAsync(hw(h), SW_RESTORE); }
  std::uint32_t windowThread(Win h) override { return GetWindowThreadProcessId(hw(h), nullptr); }
  std::uint32_t currentThread() override { return GetCurrentThreadId(); }
  bool attachInput(std::uint32_t from, std::uint32_t to, bool attach) override {
    return AttachThreadInput(from, to, attach ? TRUE : FALSE) != FALSE;
  }
  std::uint32_t exStyle(Win h) override { return static_cast<std::uint32_t>(GetWindowLongW(hw(h), GWL_EXSTYLE)); }
  void setTopmost(Win h, bool topmost) override {
    SetWindowPos(hw(h), topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
  }

  Word keyboardLayout(std::uint32_t thread) override { return reinterpret_cast<Word>(GetKeyboardLayout(thread)); }
  Word loadKeyboardLayout(const std::string& name) override {
    return reinterpret_cast<Word>(LoadKeyboardLayoutW(toWide(name).c_str(), 0));
  }
};

}  // namespace

InputPort& inputPort() {
  static Win32Input port;
  return port;
}

}  // namespace orvik::platform
