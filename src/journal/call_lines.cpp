/*
 * Turns one script call and its reply into a journal Entry: a kind and name, a short target naming
 * what the call touched, and an outcome with detail. callEntry picks the kind, takes the target
 * from callTarget and ranks the reply's status, the caller's failedResult flag and, for ONIXAPI,
 * the answer's JSON. The helpers read arguments and results leniently: a missing or wrongly typed
 * value gives empty text rather than an error.
 */
#include "journal/call_lines.h"

#include <cstdio>

#include "calls/failure.h"

namespace orvik::journal {
namespace {

// The calls whose first argument is a path of a file or folder they read,
// write or start; the second too where it is named.
struct PathCall {
  std::string_view name;
  // Only SameFile and CopyDocument set this, joining their second argument to the first in the
  // target.
  bool second;
};
constexpr PathCall kPathCalls[] = {
    {"ReadFile", false},     {"WriteFile", false},       {"Remove", false},           {"MkdirAll", false},
    {"Glob", false},         {"Stat", false},            {"ReadDir", false},          {"FileTail", false},
    {"FolderFiles", false},  {"SameFile", true},         {"ReadDocument", false},     {"CopyDocument", true},
    {"FileMenus", false},    {"FileMenuCaptions", false}, {"StartProcess", false},    {"VersionLanguage", false},
    {"CloseExportView", false},
};

// The calls that name an open database by its number first. DBOpen is not
// here: its connection text may hold a password.
constexpr std::string_view kDatabaseCalls[] = {"DBQuery", "DBTables", "DBClose"};

std::string stringArg(const std::vector<JsonRef>& args, size_t i) {
  if (i >= args.size() || args[i].kind() != JsonRef::Kind::kString) return {};
  return args[i].string();
}

std::string numberArg(const std::vector<JsonRef>& args, size_t i, bool hex) {
  if (i >= args.size()) return {};
  char buf[32];
  switch (args[i].kind()) {
    case JsonRef::Kind::kUnsigned:
      // Only unsigned values can be shown in hex: 255 becomes "0xFF" with hex set and "255"
      // without; signed integers are always decimal.
      std::snprintf(buf, sizeof buf, hex ? "0x%llX" : "%llu", static_cast<unsigned long long>(args[i].unsignedInt()));
      return buf;
    case JsonRef::Kind::kInteger:
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(args[i].integer()));
      return buf;
    default:
      return {};
  }
}

// The refusal carried in an error result ("policy: ..."), or empty.
std::string refusalInResult(const Reply& r) {
  if (r.results.empty()) return {};
  // Only a string result starting with "policy: " counts; any other error text gives empty.
  auto doc = JsonDoc::parse(r.results.back());
  if (!doc || doc->root().kind() != JsonRef::Kind::kString) return {};
  const std::string& text = doc->root().string();
  return text.rfind("policy: ", 0) == 0 ? text : std::string();
}

// An ONIX API answer's failure: its Err word, or "outcome_unknown".
std::string onixFailure(const Reply& r) {
  if (r.results.empty()) return {};
  auto doc = JsonDoc::parse(r.results.front());
  if (!doc || doc->root().kind() != JsonRef::Kind::kObject) return {};
  JsonRef unknown = doc->root().member("Unknown");
  if (unknown.kind() == JsonRef::Kind::kBool && unknown.boolean()) return "outcome_unknown";
  JsonRef err = doc->root().member("Err");
  if (err.kind() != JsonRef::Kind::kString || err.string().empty()) return {};
  return errorWord(err.string());
}

std::string onixCode(const Reply& r) {
  if (r.results.empty()) return {};
  auto doc = JsonDoc::parse(r.results.front());
  if (!doc || doc->root().kind() != JsonRef::Kind::kObject) return {};
  JsonRef code = doc->root().member("Code");
  // A zero or absent Code gives empty, so only a nonzero code reaches the detail.
  if (code.kind() != JsonRef::Kind::kUnsigned || code.unsignedInt() == 0) return {};
  return std::to_string(code.unsignedInt());
}

}  // namespace

std::string callTarget(std::string_view name, const Action* action, const std::vector<JsonRef>& args) {
  // The first argument is the API name, which becomes the entry's name, so the target comes from
  // the second.
  if (name == "ONIXAPI") return pathOnly(stringArg(args, 1));
  for (const PathCall& p : kPathCalls) {
    if (p.name != name) continue;
    std::string t = stringArg(args, 0);
    if (p.second) {
      std::string other = stringArg(args, 1);
      // A missing second argument leaves only the first; SameFile("a", "b") gives "a, b".
      if (!other.empty()) t += (name == "CopyDocument" ? " \xE2\x86\x92 " : ", ") + other;
    }
    return t;
  }
  for (std::string_view db : kDatabaseCalls)
    if (db == name) {
      std::string id = numberArg(args, 0, false);
      // Database number 3 gives "database 3"; a missing or non-numeric number gives no target.
      return id.empty() ? id : "database " + id;
    }
  // win lists the positions of window-handle arguments; non-numeric ones are skipped, and an
  // action with positions returns here even when no handle was found.
  if (action && !action->win.empty()) {
    std::string out;
    for (int pos : action->win) {
      std::string h = numberArg(args, static_cast<size_t>(pos), true);
      if (h.empty()) continue;
      if (!out.empty()) out += ", ";
      out += "window " + h;
    }
    return out;
  }
  return {};
}

Entry callEntry(std::string_view name, const Action* action, const std::vector<JsonRef>& args, const Reply& reply,
                std::int64_t micros, bool failedResult) {
  Entry e;
  e.micros = micros;
  if (name == "Batch") {
    e.kind = kBatch;
    e.name = "Batch";
    // A first argument that is an array of 3 gives "3 calls"; a missing or non-array argument
    // gives "0 calls".
    size_t calls = !args.empty() && args[0].kind() == JsonRef::Kind::kArray ? args[0].size() : 0;
    e.target = std::to_string(calls) + (calls == 1 ? " call" : " calls");
  } else {
    e.kind = name == "DBQuery" ? kQuery : name == "ONIXAPI" ? kONIX : kCall;
    e.name = name == "ONIXAPI" ? stringArg(args, 0) : std::string(name);
    e.target = callTarget(name, action, args);
  }
  // Outcomes are ranked: refusal status, other status, failed result with a policy refusal, plain
  // failed result, ONIX answer, and otherwise ran.
  if (reply.status == kStatusRefused) {
    e.outcome = kRefused;
    // The detail is the message only when it starts with "policy: ", and otherwise the status
    // itself.
    e.detail = reply.msg.rfind("policy: ", 0) == 0 ? reply.msg : reply.status;
  } else if (!reply.status.empty()) {
    e.outcome = kFailed;
    e.detail = reply.status;
  } else if (std::string refusal = refusalInResult(reply); failedResult && !refusal.empty()) {
    e.outcome = kRefused;
    e.detail = std::move(refusal);
  } else if (failedResult) {
    e.outcome = kFailed;
    e.detail = kStatusError;
  } else if (name == "ONIXAPI") {
    std::string failure = onixFailure(reply);
    e.outcome = failure.empty() ? kRan : kFailed;
    // A failed answer gives its failure word, and a successful one its nonzero Code or empty.
    e.detail = failure.empty() ? onixCode(reply) : failure;
  } else {
    e.outcome = kRan;
  }
  return e;
}

}  // namespace orvik::journal
