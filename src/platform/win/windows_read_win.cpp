// The raw window facilities on Windows: one Win32 call each.
#include <windows.h>

#include <mutex>

#include "platform/win/text_win.h"
#include "platform/windows_read.h"

namespace orvik::platform {
namespace {

HWND hw(Win h) { return reinterpret_cast<HWND>(h.h); }
Win win(HWND h) { return Win(reinterpret_cast<Word>(h)); }

// The window-list lock: one scratch list for every enumeration, so the
// callbacks (plain functions, nothing made per call) have one place to append.
std::mutex g_listLock;
std::vector<Win> g_scratch;

BOOL CALLBACK collect(HWND h, LPARAM) {
  g_scratch.push_back(win(h));
  return TRUE;
}

// LB_GETTEXT has no buffer size: the item's text is copied whole. Its length
// was asked just before, but the item may have grown since, so the buffer
// has ample room beyond it.
constexpr size_t kListBufferUnits = 32768;

class Win32Windows final : public WindowPort {
 public:
  std::string className(Win h) override {
    wchar_t buf[256];
    int n = GetClassNameW(hw(h), buf, 256);
    return n > 0 ? toUtf8(std::wstring_view(buf, static_cast<size_t>(n))) : "";
  }
  std::string title(Win h) override {
    wchar_t buf[512];
    int n = GetWindowTextW(hw(h), buf, 512);
    return n > 0 ? toUtf8(std::wstring_view(buf, static_cast<size_t>(n))) : "";
  }
  Rect rect(Win h) override {
    RECT r{};
    if (!GetWindowRect(hw(h), &r)) return {};
    return {r.left, r.top, r.right, r.bottom};
  }
  bool visible(Win h) override { return IsWindowVisible(hw(h)) != FALSE; }
  bool enabled(Win h) override { return IsWindowEnabled(hw(h)) != FALSE; }
  bool isWindow(Win h) override { return IsWindow(hw(h)) != FALSE; }
  bool isUnicode(Win h) override { return IsWindowUnicode(hw(h)) != FALSE; }
  Win parent(Win h) override { return win(GetParent(hw(h))); }
  Win owner(Win h) override { return win(GetWindow(hw(h), GW_OWNER)); }
  Win topChild(Win h) override { return win(GetTopWindow(hw(h))); }
  std::int32_t controlId(Win h) override { return GetDlgCtrlID(hw(h)); }
  std::uint32_t style(Win h) override { return static_cast<std::uint32_t>(GetWindowLongW(hw(h), GWL_STYLE)); }
  std::uint32_t processId(Win h) override {
    DWORD pid = 0;
    if (!GetWindowThreadProcessId(hw(h), &pid)) return 0;
    return pid;
  }

  Sent send(Win h, std::uint32_t msg, Word wp, Word lp, std::uint32_t ms) override {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(hw(h), msg, static_cast<WPARAM>(wp), static_cast<LPARAM>(lp), SMTO_ABORTIFHUNG, ms,
                             &result))
      return {};
    return {true, static_cast<Word>(result)};
  }
  TextCopy getText(Win h, size_t units, std::uint32_t ms) override {
    std::wstring buf(units, L'\0');
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(hw(h), WM_GETTEXT, static_cast<WPARAM>(units), reinterpret_cast<LPARAM>(buf.data()),
                             SMTO_ABORTIFHUNG, ms, &result))
      return {};
    size_t n = result < units ? static_cast<size_t>(result) : units - 1;
    return {true, static_cast<Word>(result), toUtf8(std::wstring_view(buf.data(), n))};
  }
  TextCopy listBoxGetText(Win h, Word index, size_t units, std::uint32_t ms) override {
    size_t size = units + kListBufferUnits;
    std::wstring buf(size, L'\0');
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(hw(h), LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buf.data()),
                             SMTO_ABORTIFHUNG, ms, &result))
      return {};
    size_t n = result < size ? static_cast<size_t>(result) : size - 1;
    std::wstring_view text(buf.data(), n);
    if (size_t nul = text.find(L'\0'); nul != std::wstring_view::npos) text = text.substr(0, nul);
    return {true, static_cast<Word>(result), toUtf8(text)};
  }
  Sent setText(Win h, const std::string& text, std::uint32_t ms) override {
    std::wstring w = toWide(text);
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(hw(h), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()), SMTO_ABORTIFHUNG, ms,
                             &result))
      return {};
    return {true, static_cast<Word>(result)};
  }
  bool post(Win h, std::uint32_t msg, Word wp, Word lp) override {
    return PostMessageW(hw(h), msg, static_cast<WPARAM>(wp), static_cast<LPARAM>(lp)) != FALSE;
  }
  ScrollRaw scroll(Win h, std::int32_t bar) override {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    ScrollRaw r;
    r.ok = GetScrollInfo(hw(h), bar, &si) != FALSE;
    if (r.ok) {
      r.pos = si.nPos;
      r.min = si.nMin;
      r.max = si.nMax;
      r.page = static_cast<std::int32_t>(si.nPage);
      r.track = si.nTrackPos;
    }
    return r;
  }
  Win windowFromPoint(std::int32_t x, std::int32_t y) override { return win(WindowFromPoint(POINT{x, y})); }
  std::optional<std::pair<std::int32_t, std::int32_t>> screenToClient(Win h, std::int32_t x,
                                                                      std::int32_t y) override {
    POINT pt{x, y};
    if (!ScreenToClient(hw(h), &pt)) return std::nullopt;
    return std::pair{static_cast<std::int32_t>(pt.x), static_cast<std::int32_t>(pt.y)};
  }
  Win realChildWindowFromPoint(Win parent, std::int32_t x, std::int32_t y) override {
    return win(RealChildWindowFromPoint(hw(parent), POINT{x, y}));
  }
  std::vector<Win> enumTopWindows() override {
    std::lock_guard lock(g_listLock);
    g_scratch.clear();
    EnumWindows(collect, 0);
    return std::move(g_scratch);
  }
  std::vector<Win> enumChildWindows(Win h) override {
    std::lock_guard lock(g_listLock);
    g_scratch.clear();
    EnumChildWindows(hw(h), collect, 0);
    return std::move(g_scratch);
  }
};

}  // namespace

WindowPort& windowPort() {
  static Win32Windows port;
  return port;
}

}  // namespace orvik::platform
