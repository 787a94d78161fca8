/*
 * Keeps one fixed table from operation name to CallRule and answers lookups into it. Each entry
 * pairs a Rule, naming the extra check the guard makes, with the withMRP flag and the positions of
 * arguments that may hold free text. The table is built once, on the first call to table(), and is
 * never changed afterwards. callRule hands out pointers into it, and ruleNames lists its keys.
 */
#include "policy/call_rules.h"

#include <map>

namespace orvik::policy {
namespace {

using enum Rule;
// These name the withMRP argument of r(), so each row says which way it goes instead of showing a
// bare true or false.
constexpr bool kMRP = true;
constexpr bool kNotMRP = false;

// An empty freeText list means no text argument of the call may hold a control character. For
// example, SetControlText's {1} frees only the argument at index 1.
CallRule r(Rule rule, bool withMRP, std::vector<int> freeText = {}) { return CallRule{rule, withMRP, std::move(freeText)}; }

// This is a function-local static, so it is built once on first use, and C++11 makes that first
// build safe across threads. The transparent std::less<> comparator lets find() take a string_view
// without building a std::string.
const std::map<std::string, CallRule, std::less<>>& table() {
  static const std::map<std::string, CallRule, std::less<>> rules = {
      // Windows and controls.
      {"Info", r(kNone, kMRP)},
      {"ChildInfos", r(kNone, kMRP)},
      {"TopWindowInfos", r(kPids, kMRP)},
      {"IsUnicode", r(kNone, kMRP)},
      {"TopChild", r(kNone, kMRP)},
      {"WindowAtPoint", r(kNone, kMRP)},
      {"ControlText", r(kNone, kMRP)},
      {"Responsive", r(kNone, kMRP)},
      {"ListBoxText", r(kNone, kMRP)},
      {"ListBoxTexts", r(kNone, kMRP)},
      {"Scroll", r(kNone, kMRP)},
      {"StatusParts", r(kNone, kMRP)},
      {"TreeItems", r(kNone, kNotMRP)},
      {"CaptureOrScreen", r(kNone, kMRP)},
      {"ForegroundWindow", r(kNone, kMRP)},
      {"FocusedWindow", r(kNone, kMRP)},
      {"KeyboardLayout", r(kNone, kMRP)},
      {"WindowMenus", r(kNone, kNotMRP)},
      {"AccTree", r(kNone, kMRP)},
      {"PointChain", r(kNone, kMRP)},
      {"FocusChain", r(kNone, kMRP)},
      {"SendTimeout", r(kNone, kMRP)},
      {"Post", r(kNone, kMRP)},
      {"SetControlText", r(kNone, kMRP, {1})},
      // Foreground, input and screen.
      {"SetForegroundWindow", r(kNone, kMRP)},
      {"FocusWindow", r(kNone, kMRP)},
      {"BringToFront", r(kNone, kMRP)},
      {"RaiseWindow", r(kNone, kNotMRP)},
      {"LoadKeyboardLayout", r(kKeyboardLayout, kMRP)},
      {"SendKeys", r(kKeys, kMRP)},
      {"SendKeysTo", r(kKeys, kMRP)},
      {"ClickAt", r(kPoint, kMRP)},
      {"ClickAtIf", r(kPoint, kMRP)},
      {"WheelAt", r(kPoint, kMRP)},
      {"SystemMetric", r(kNone, kMRP)},
      {"ScreenDPI", r(kNone, kMRP)},
      {"MonitorDPI", r(kNone, kNotMRP)},
      {"DecimalMark", r(kNone, kMRP)},
      {"SystemLocale", r(kNone, kMRP)},
      {"InputDesktopReady", r(kNone, kMRP)},
      {"RemoteSession", r(kNone, kMRP)},
      {"Caps", r(kNone, kMRP)},
      {"Pause", r(kNone, kMRP)},
      {"WaitCalm", r(kPids, kMRP)},
      // Recognising and drawing text.
      {"OCR", r(kNone, kMRP)},
      {"TextImage", r(kNone, kMRP, {0})},
      {"GlyphImages", r(kNone, kMRP, {3})},
      {"GlyphImageSets", r(kNone, kMRP, {3})},
      {"RenderText", r(kNone, kMRP, {1})},
      // Processes, sessions, registry and program texts.
      {"SessionProcesses", r(kSessionProcesses, kMRP)},
      {"PinProcesses", r(kPin, kMRP)},
      {"CloseExportView", r(kCloseExportView, kNotMRP)},
      {"ReleaseProcesses", r(kNone, kMRP)},
      {"ProcessImage", r(kNone, kMRP)},
      {"StartProcess", r(kStartProcess, kMRP)},
      {"MySession", r(kNone, kMRP)},
      {"DesktopSession", r(kNone, kMRP)},
      {"VersionLanguage", r(kRead, kMRP)},
      {"UninstallEntries", r(kNone, kNotMRP)},
      {"RegistryInt", r(kRegistryInt, kNotMRP)},
      {"FileMenus", r(kRead, kNotMRP)},
      {"FileMenuCaptions", r(kRead, kNotMRP)},
      {"ProgramWords", r(kProgramWords, kNotMRP)},
      // Logins and the ONIX API.
      {"KROSSignIn", r(kKROS, kNotMRP)},
      {"KROSAccountKept", r(kKROS, kNotMRP)},
      {"ONIXAPI", r(kONIXAPI, kNotMRP)},
      {"ProgramLogin", r(kKeptLogin, kMRP)},
      {"KeptLoginRefused", r(kKeptLogin, kMRP)},
      // Databases.
      {"DBOpen", r(kDBOpen, kNotMRP)},
      {"DBClose", r(kNone, kNotMRP)},
      {"DBQuery", r(kDBUse, kNotMRP, {1})},
      {"DBTables", r(kDBUse, kNotMRP)},
      // Files and documents.
      {"ReadFile", r(kReadOrFreshPDF, kMRP)},
      {"WriteFile", r(kWrite, kMRP)},
      {"Remove", r(kWrite, kMRP)},
      {"MkdirAll", r(kWrite, kMRP)},
      {"Glob", r(kGlob, kMRP)},
      {"Getenv", r(kGetenv, kNotMRP)},
      {"WorkFolder", r(kNone, kMRP)},
      {"Stat", r(kReadOrFreshPDF, kMRP)},
      {"ReadDir", r(kRead, kNotMRP)},
      {"FileTail", r(kReadOrFreshPDF, kNotMRP)},
      {"FolderFiles", r(kFolderFiles, kNotMRP)},
      {"CopyDocument", r(kCopyDocument, kNotMRP)},
      {"SameFile", r(kSameFile, kNotMRP)},
      {"ReadDocument", r(kReadDocument, kNotMRP)},
  };
  return rules;
}

}  // namespace

// The pointer aims into the static map, which is never changed after it is built, so it stays
// valid for the rest of the run. A name without an entry gives nullptr. The lookup is exact and
// case-sensitive, so "readfile" finds nothing.
const CallRule* callRule(std::string_view name) {
  auto it = table().find(name);
  return it == table().end() ? nullptr : &it->second;
}

// The std::map keeps its keys in byte order, so the list comes out sorted with no extra step.
std::vector<std::string> ruleNames() {
  std::vector<std::string> out;
  for (const auto& [name, rule] : table()) out.push_back(name);
  return out;
}

}  // namespace orvik::policy
