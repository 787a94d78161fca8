#include "platform/database.h"

#include <cstdio>

#include "base/ascii.h"

namespace orvik::platform {

std::optional<std::string> providerText(std::string_view description) {
  std::string t = trimAsciiSpace(description);
  if (t.empty() || t == "<nil>") return std::nullopt;
  return t;
}

std::string oleMsg(const ComFault& f) {
  if (!f.automation) return f.text;
  if (auto t = providerText(f.description)) return *t;
  // DB_E_ERRORSINCOMMAND: the providers that give no text for a bad
  // statement still say that much.
  if (f.scode == 0x80040E14u) return "syntax error in the statement (the provider gave no text)";
  char buf[64];
  std::snprintf(buf, sizeof buf, "COM error 0x%08X (the provider gave no text)", static_cast<unsigned>(f.code));
  return buf;
}

}  // namespace orvik::platform
