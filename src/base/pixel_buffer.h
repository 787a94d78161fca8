// The memory of pictures. A screen picture is megabytes, made and dropped
// once per capture; fresh pages cost far more than the pixels themselves on
// some systems (Wine maps and unmaps every large block). So the last large
// block let go is kept, one at a time, and handed to the next picture that
// fits in it. Elements are default-initialised: a picture is always written
// whole before it is read, so its bytes are not cleared first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace orvik {

namespace pixel_memory {

// Blocks below this size come from the heap as usual and are not kept.
inline constexpr std::size_t kKeepFrom = std::size_t(1) << 20;

// Takes a kept block of at least n bytes and at most twice as many, else
// allocates a new one.
void* take(std::size_t n);
// Keeps a large block for the next picture (letting the one kept before go),
// or frees a small one.
void give(void* p, std::size_t n) noexcept;
// Lets the kept block go; for tests and at exit.
void release() noexcept;

}  // namespace pixel_memory

template <class T>
struct PixelAllocator {
  using value_type = T;
  PixelAllocator() = default;
  template <class U>
  constexpr PixelAllocator(const PixelAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) { return static_cast<T*>(pixel_memory::take(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { pixel_memory::give(p, n * sizeof(T)); }

  // Default-initialise instead of value-initialise: no clearing pass.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }

  template <class U>
  friend bool operator==(const PixelAllocator&, const PixelAllocator<U>&) {
    return true;
  }
};

using PixelBytes = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

}  // namespace orvik
