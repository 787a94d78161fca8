// The rule of every operation of the call table, in one place. A call whose
// name has no entry here is refused: a new operation stays closed until its
// rule is written down.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvik::policy {

// What the guard checks beyond the windows among the arguments.
enum class Rule {
  kNone,  // no further check
  kGlob,
  kReadOrFreshPDF,  // Stat, ReadFile, FileTail
  kRead,            // the first argument is readable
  kWrite,           // the path lies in the work folder
  kDBOpen,
  kDBUse,  // DBTables, DBQuery
  kGetenv,
  kONIXAPI,
  kKROS,
  kPoint,  // ClickAt, ClickAtIf, WheelAt
  kKeys,   // SendKeys, SendKeysTo
  kSameFile,
  kFolderFiles,
  kReadDocument,
  kCopyDocument,
  kRegistryInt,
  kProgramWords,
  kStartProcess,
  kPin,
  kPids,  // TopWindowInfos, WaitCalm
  kCloseExportView,
  kKeptLogin,  // ProgramLogin, KeptLoginRefused
  kSessionProcesses,
  kKeyboardLayout,
};

struct CallRule {
  Rule rule = Rule::kNone;
  // Allowed at all while MRP-K/S is chosen.
  bool withMRP = false;
  // Positions of the text arguments that are free text and may hold line
  // breaks and tabs; every other text (paths, patterns, names, command-line
  // arguments) holds no control character at all, and no text holds a NUL.
  std::vector<int> freeText;
};

// The entry of an operation; null when it has none.
const CallRule* callRule(std::string_view name);
// Every name that has an entry, sorted.
std::vector<std::string> ruleNames();

}  // namespace orvik::policy
