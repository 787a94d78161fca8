// Overwrites secrets before their memory goes back to the heap.
#pragma once

#include <string>

namespace orvik {

// Zeroes every byte of `s` (through a volatile pointer, so the compiler keeps
// the writes) and empties it.
inline void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Wipes the string it guards on every way out of a scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& s) : s_(s) {}
  ~WipeOnExit() { wipe(s_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& s_;
};

}  // namespace orvik
