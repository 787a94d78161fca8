// Owners of Win32 handles: closed on every way out.
#pragma once

#include <windows.h>

#include <utility>

namespace orvik::platform {

// Owns one handle of the kind Traits describes and closes it with Traits::close when destroyed or
// reset. Traits::invalid() marks the empty state, so only a valid handle is ever closed.
template <class Traits>
class ScopedGeneric {
 public:
  using Handle = typename Traits::Handle;
  ScopedGeneric() = default;
  explicit ScopedGeneric(Handle h) : h_(h) {}
  ~ScopedGeneric() { reset(); }
  // Moving leaves the source empty, so exactly one owner closes the handle.
  ScopedGeneric(ScopedGeneric&& o) noexcept : h_(std::exchange(o.h_, Traits::invalid())) {}
  ScopedGeneric& operator=(ScopedGeneric&& o) noexcept {
    if (this != &o) reset(std::exchange(o.h_, Traits::invalid()));
    return *this;
  }
  ScopedGeneric(const ScopedGeneric&) = delete;
  ScopedGeneric& operator=(const ScopedGeneric&) = delete;

  Handle get() const { return h_; }
  bool valid() const { return h_ != Traits::invalid(); }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing; the caller must then close the handle.
  Handle release() { return std::exchange(h_, Traits::invalid()); }
  // Closes the current handle, if valid, before taking the new one.
  void reset(Handle h = Traits::invalid()) {
    if (valid()) Traits::close(h_);
    h_ = h;
  }

 private:
  Handle h_ = Traits::invalid();
};

// For handles whose failure value is null, such as those of OpenProcess and CreateJobObject.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { CloseHandle(h); }
};
// CreateFile's failure value is INVALID_HANDLE_VALUE, not null.
struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) { CloseHandle(h); }
};
// A FindFirstFile search, closed with FindClose.
struct FindTraits {
  using Handle = HANDLE;
  static Handle invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) { FindClose(h); }
};
// Memory that is released with LocalFree.
struct LocalMemTraits {
  using Handle = HLOCAL;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { LocalFree(h); }
};

using ScopedHandle = ScopedGeneric<KernelHandleTraits>;
using ScopedFile = ScopedGeneric<FileHandleTraits>;
using ScopedFind = ScopedGeneric<FindTraits>;
using ScopedLocal = ScopedGeneric<LocalMemTraits>;

}  // namespace orvik::platform
