// Debian's Chromium, run headless by the host tests that check what a
// browser makes of the agent's pages and addresses.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

namespace orvik::testing_support {

// The browser's path; null when it is not installed.
inline const char* chromiumBinary() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(p, X_OK) == 0) return p;
  return nullptr;
}

// The start of a headless command line with a profile of its own, bounded to
// a minute. The closed network here refuses the browser's own background
// connections, so they are turned off.
inline std::string headlessChromium(const std::string& profile) {
  return std::string("timeout 60 ") + chromiumBinary() +
         " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking"
         " --disable-component-update --disable-sync --user-data-dir=" + profile + " ";
}

// What a shell command prints on its standard output.
inline std::string commandOutput(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

}  // namespace orvik::testing_support
