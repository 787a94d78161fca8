// Host stand-ins for the call executor's platform facilities: no COM, no
// windows, and glibc's backtrace for stack traces.
#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "platform/com_apartment.h"
#include "platform/stack_trace.h"
#include "platform/window_facts.h"

namespace orvik::platform {

ComApartment::ComApartment() : ok_(true) {}
ComApartment::~ComApartment() = default;

std::string stackTrace(int skip) {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> names(backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 1 + skip; i < n; ++i) {
    out += names ? names.get()[i] : "?";
    out += '\n';
  }
  return out;
}

std::string windowClassName(std::uintptr_t) { return ""; }
std::uint32_t windowStyle(std::uintptr_t) { return 0; }
std::uintptr_t foregroundWindow() { return 0; }
bool keyHeld(std::uint16_t) { return false; }

}  // namespace orvik::platform

#include "platform/wic_png.h"

namespace orvik::platform {

Result<std::string> encodePNGWIC(std::int32_t, std::int32_t, const std::uint8_t*) {
  return fail("WIC exists only on Windows");
}

}  // namespace orvik::platform
