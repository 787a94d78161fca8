// The call executor's platform facilities on Windows: COM apartment, stack
// traces with module offsets, and a few window facts.
#include <objbase.h>
#include <windows.h>

#include <cstdio>

#include "platform/com_apartment.h"
#include "platform/stack_trace.h"
#include "platform/win/text_win.h"
#include "platform/window_facts.h"

namespace orvik::platform {

ComApartment::ComApartment() {
  // A thread already in a multithreaded apartment fails here with RPC_E_CHANGED_MODE, so ok_ stays
  // false and no CoUninitialize follows.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE: already initialised on this thread, which still needs a
  // matching CoUninitialize.
  ok_ = SUCCEEDED(hr);
}

ComApartment::~ComApartment() {
  if (ok_) CoUninitialize();
}

std::string stackTrace(int skip) {
  void* frames[62];
  // Skipping 1 + skip frames leaves out stackTrace itself as well as the frames the caller asked
  // to drop.
  USHORT n = CaptureStackBackTrace(static_cast<DWORD>(1 + skip), 62, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < n; ++i) {
    if (!frames[i]) break;  // the end of what the unwinder could follow
    HMODULE mod = nullptr;
    wchar_t path[MAX_PATH] = L"?";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(frames[i]), &mod) &&
        mod) {
      DWORD len = GetModuleFileNameW(mod, path, MAX_PATH);
      // A failed or truncated path shows as "?".
      if (len == 0 || len >= MAX_PATH) wcscpy_s(path, L"?");
    }
    if (!mod) {
      char raw[32];
      // An address outside any module is printed bare, as "?+0x...".
      std::snprintf(raw, sizeof raw, "?+0x%llx\n",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(frames[i])));
      out += raw;
      continue;
    }
    std::wstring name = path;
    size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name = name.substr(slash + 1);
    char line[64];
    // The offset is the frame address minus the module's base. A frame at base + 0x45678 in
    // app.exe prints "app.exe+0x45678".
    std::snprintf(line, sizeof line, "+0x%llx\n",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(frames[i]) -
                                                  reinterpret_cast<std::uintptr_t>(mod)));
    out += toUtf8(name);
    out += line;
  }
  return out;
}

std::string windowClassName(std::uintptr_t hwnd) {
  wchar_t buf[256];
  int n = GetClassNameW(reinterpret_cast<HWND>(hwnd), buf, 256);
  // An invalid window or a failed call gives an empty name.
  if (n <= 0) return "";
  return toUtf8(std::wstring_view(buf, static_cast<size_t>(n)));
}

std::uint32_t windowStyle(std::uintptr_t hwnd) {
  return static_cast<std::uint32_t>(GetWindowLongW(reinterpret_cast<HWND>(hwnd), GWL_STYLE));
}

std::uintptr_t foregroundWindow() { return reinterpret_cast<std::uintptr_t>(GetForegroundWindow()); }

// The high bit reports the key as down at the moment of the call.
bool keyHeld(std::uint16_t vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

}  // namespace orvik::platform
