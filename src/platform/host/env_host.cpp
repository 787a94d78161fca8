/*
 * Answers environment questions on Linux: variable lookup, the process id, a UI language id taken
 * from LANG, and the folder that holds the running executable.
 */
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/env.h"

namespace orvik::platform {

std::optional<std::string> getEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

unsigned short userDefaultUILanguage() {
  // Stand-in: the primary language ids of Windows for cs (5) and sk (27).
  std::string lang = getEnv("LANG").value_or("");
  // rfind at position 0 is a prefix test, so "cs_CZ.UTF-8" matches; an unset LANG becomes "" and
  // falls through to the last return.
  if (lang.rfind("cs", 0) == 0) return 0x0405;
  if (lang.rfind("sk", 0) == 0) return 0x041B;
  return 0x0409;
}

std::string executableDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  // For "/opt/app/bin/tool" this gives "/opt/app/bin". An unreadable link or a path without a
  // slash gives "".
  return slash == std::string::npos ? "" : p.substr(0, slash);
}

}  // namespace orvik::platform
