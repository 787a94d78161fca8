/*
 * Turns the argument list into Options. parseOptions checks each name against kOptions, and
 * usageText reads the same table, so an entry added there is both accepted and listed. True/false
 * options take a value only after "=". Text and integer options take it after "=" or from the next
 * argument, and integers go through parseInt, which accepts C-style prefixes. The first problem
 * ends the parse with kBad and its message; -h or -help ends it with kHelp.
 */
#include "startup/options.h"

#include <cerrno>
#include <cstdlib>

namespace orvik {
namespace {

// kBool options may stand alone or take "=value"; the other two kinds always need a value.
enum class Kind { kText, kBool, kInt };

struct OptionDef {
  const char* name;
  Kind kind;
  const char* help;
};

// Listed alphabetically, and usageText prints them in this order.
constexpr OptionDef kOptions[] = {
    {"after-update", Kind::kInt, "the process of the copy that updated this one (waits for its end)"},
    {"autostart", Kind::kBool, "start orvik-mcp when this Windows user signs in, unless turned off in its window"},
    {"exe", Kind::kText,
     "the program: Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe or ONIX.exe (default: the one chosen before, "
     "the only one found or the only one running)"},
    {"server", Kind::kText, "server WebSocket address"},
    {"version", Kind::kBool, "print the version and build, then end"},
};

// Only these twelve spellings are accepted; anything else, such as "yes" or the empty value of
// "-autostart=", fails.
bool parseBool(const std::string& v, bool& out) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
    if (v == t) return out = true, true;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    if (v == f) return out = false, true;
  return false;
}

bool parseInt(const std::string& v, std::int64_t& out) {
  if (v.empty()) return false;
  std::string digits = v;
  int base = 10;
  // Example: "-0x1F" gives sign 1, body "1F" and base 16, and strtoll then reads "-1F" as -31;
  // "010" is octal 8, while a lone "0" stays decimal 0.
  size_t sign = (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
  std::string body = digits.substr(sign);
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) base = 16, body = body.substr(2);
  else if (body.size() > 2 && body[0] == '0' && (body[1] == 'b' || body[1] == 'B')) base = 2, body = body.substr(2);
  else if (body.size() > 2 && body[0] == '0' && (body[1] == 'o' || body[1] == 'O')) base = 8, body = body.substr(2);
  else if (body.size() > 1 && body[0] == '0') base = 8, body = body.substr(1);
  if (body.empty()) return false;
  // Checking every character first keeps strtoll from skipping leading spaces. A hex letter in a
  // decimal or octal body passes this check but leaves *end short, so "12a" still fails.
  for (char c : body)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  errno = 0;
  char* end = nullptr;
  std::string text = digits.substr(0, sign) + body;
  long long n = std::strtoll(text.c_str(), &end, base);
  if (errno == ERANGE || *end != '\0') return false;
  out = n;
  return true;
}

}  // namespace

std::string usageText(const std::string& defaultServer) {
  std::string u = "Usage of orvik-mcp:\n";
  for (const OptionDef& s : kOptions) {
    u += "  -";
    u += s.name;
    if (s.kind == Kind::kText) u += " string";
    if (s.kind == Kind::kInt) u += " int";
    u += "\n    \t";
    u += s.help;
    if (std::string(s.name) == "server") u += " (default \"" + defaultServer + "\")";
    if (std::string(s.name) == "autostart") u += " (default true)";
    u += "\n";
  }
  return u;
}

ParsedOptions parseOptions(const std::vector<std::string>& args, const std::string& defaultServer) {
  ParsedOptions r;
  r.options.server = defaultServer;
  auto bad = [&](std::string e) {
    r.outcome = ParsedOptions::Outcome::kBad;
    r.error = std::move(e);
    return r;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // the first argument that is not an option ends them
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--"
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return bad("bad flag syntax: " + a);
    std::string value;
    bool hasValue = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      r.outcome = ParsedOptions::Outcome::kHelp;
      return r;
    }
    const OptionDef* def = nullptr;
    for (const OptionDef& s : kOptions)
      if (name == s.name) def = &s;
    if (!def) return bad("flag provided but not defined: -" + name);
    if (def->kind == Kind::kBool) {
      bool b = true;
      if (hasValue && !parseBool(value, b))
        return bad("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
      (name == "autostart" ? r.options.autostart : r.options.version) = b;
      continue;
    }
    // The next argument is taken even when it starts with a dash, so "-exe -server" sets exe to
    // "-server"; a repeated option keeps its last value.
    if (!hasValue) {
      if (i + 1 >= args.size()) return bad("flag needs an argument: -" + name);
      value = args[++i];
    }
    if (def->kind == Kind::kInt) {
      if (!parseInt(value, r.options.afterUpdate))
        return bad("invalid value \"" + value + "\" for flag -" + name + ": parse error");
    } else if (name == "server") {
      r.options.server = value;
    } else {
      r.options.exe = value;
    }
  }
  return r;
}

}  // namespace orvik
