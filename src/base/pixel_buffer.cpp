/*
 * Keeps at most one freed large block under mu and reuses it for the next large request it fits.
 */
#include "base/pixel_buffer.h"

#include <new>
#include <mutex>

namespace orvik::pixel_memory {
namespace {

struct Kept {
  void* block = nullptr;
  std::size_t size = 0;
};

std::mutex mu;
Kept kept;  // guarded by mu

}  // namespace

void* take(std::size_t n) {
  if (n >= kKeepFrom) {
    std::lock_guard<std::mutex> l(mu);
    // Example: a kept 8 MiB block serves requests from 4 MiB to 8 MiB; a 3 MiB request gets a new
    // allocation.
    if (kept.block && kept.size >= n && kept.size / 2 <= n) {
      void* p = kept.block;
      kept = {};
      return p;
    }
  }
  return ::operator new(n);
}

void give(void* p, std::size_t n) noexcept {
  if (!p) return;
  if (n < kKeepFrom) {
    ::operator delete(p);
    return;
  }
  Kept old;
  {
    std::lock_guard<std::mutex> l(mu);
    // The displaced block is freed after the lock is released, so operator delete never runs under
    // mu.
    old = kept;
    kept = {p, n};
  }
  if (old.block) ::operator delete(old.block);
}

void release() noexcept {
  Kept old;
  {
    std::lock_guard<std::mutex> l(mu);
    old = kept;
    kept = {};
  }
  if (old.block) ::operator delete(old.block);
}

}  // namespace orvik::pixel_memory
