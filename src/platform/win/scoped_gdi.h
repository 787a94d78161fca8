// Owners of GDI handles: device contexts, objects and selections, released
// on every way out in the reverse order of their making.
#pragma once

#include <windows.h>

#include "platform/win/scoped_handle.h"

namespace orvik::platform {

// A device context of GetDC(nullptr): the whole screen.
struct ScreenDCTraits {
  using Handle = HDC;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { ReleaseDC(nullptr, h); }
};
// A device context of CreateCompatibleDC.
struct MemoryDCTraits {
  using Handle = HDC;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { DeleteDC(h); }
};
template <class T>
struct GdiObjectTraits {
  using Handle = T;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { DeleteObject(h); }
};

using ScopedScreenDC = ScopedGeneric<ScreenDCTraits>;
using ScopedMemoryDC = ScopedGeneric<MemoryDCTraits>;
using ScopedBitmap = ScopedGeneric<GdiObjectTraits<HBITMAP>>;
using ScopedFont = ScopedGeneric<GdiObjectTraits<HFONT>>;
using ScopedBrush = ScopedGeneric<GdiObjectTraits<HBRUSH>>;

// An object selected into a device context; the one it replaced goes back
// in when this ends. Declare it after the owners of the context and the
// object, so it ends first.
class ScopedSelect {
 public:
  ScopedSelect(HDC dc, HGDIOBJ obj) : dc_(dc), old_(SelectObject(dc, obj)) {}
  ~ScopedSelect() {
    if (old_ && old_ != HGDI_ERROR) SelectObject(dc_, old_);
  }
  ScopedSelect(const ScopedSelect&) = delete;
  ScopedSelect& operator=(const ScopedSelect&) = delete;
  bool ok() const { return old_ && old_ != HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace orvik::platform
