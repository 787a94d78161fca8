// MRP-K/S's own, stricter rules, asked before the general ones while it is
// the chosen program. Its screen engine reads a small set of keys, and one
// wrong key or click can delete or send a document.
#include <algorithm>

#include "base/format.h"
#include "base/values.h"
#include "exchange/mrp/mrp.h"
#include "platform/popup_menu.h"
#include "policy/call_rules.h"
#include "policy/guard.h"
#include "text/fold.h"
#include "text/winpath.h"

namespace orvik::policy {
namespace {

constexpr std::uint32_t kWmClose = 0x0010;
constexpr std::uint32_t kBmGetCheck = 0x00F0;
constexpr std::uint32_t kKeyExtended = 1, kKeyUnicode = 4, kKnownFlags = 7;
constexpr std::uint16_t kVkDelete = 0x2E, kVkDecimal = 0x6E;

// The keys the screen engine sends: Backspace, Tab, Enter, Shift, Ctrl,
// Esc, Page Up, Page Down, End, Home and the four arrows.
constexpr std::uint16_t kScreenKeys[] = {0x08, 0x09, 0x0D, 0x10, 0x11, 0x1B, 0x21,
                                         0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28};

// Buttons whose captions are read before a click.
constexpr std::string_view kButtonClasses[] = {"TButton", "TBitBtn", "TAdvGlowButton", "TcxButton", "Button"};

constexpr std::uint16_t kVkEnter = 0x0D, kVkTab = 0x09, kVkEscape = 0x1B, kVkShift = 0x10, kVkCtrl = 0x11;
constexpr std::uint16_t kVkLeft = 0x25, kVkDown = 0x28;
constexpr std::uint32_t kKeyUp = 2;
constexpr std::uint32_t kBsTypeMask = 0xF, kBsDefPushButton = 1;

bool isButtonClass(const std::string& cls) {
  return std::find(std::begin(kButtonClasses), std::end(kButtonClasses), cls) != std::end(kButtonClasses);
}

// A key-down that presses the focused button or chooses the default one:
// Enter, or a space typed as a character (the virtual space key is never
// sent to MRP-K/S at all).
bool pressKey(const KeybdInput& k) {
  if (k.flags & kKeyUp) return false;
  if (k.flags & kKeyUnicode) return k.scan == ' ';
  return k.vk == kVkEnter;
}

// A key-down that may move the focus to another control: Tab and the arrows.
bool focusKey(const KeybdInput& k) {
  if (k.flags & (kKeyUp | kKeyUnicode)) return false;
  return k.vk == kVkTab || (k.vk >= kVkLeft && k.vk <= kVkDown);
}

// In an open menu only Esc (and the modifiers' own events) may be sent:
// Enter chooses the item in light and any character chooses the item it
// marks.
bool menuSafeKey(const KeybdInput& k) {
  if (k.flags & kKeyUp) return true;
  if (k.flags & kKeyUnicode) return false;
  return k.vk == kVkEscape || k.vk == kVkShift || k.vk == kVkCtrl;
}

std::optional<std::uint64_t> unsignedArg(const GuardQuery& q, size_t i) {
  if (!q.args || i >= q.args->size()) return std::nullopt;
  return unsignedOf((*q.args)[i]);
}

std::string textAt(const GuardQuery& q, size_t i) {
  const std::string* p = q.arg<std::string>(i);
  return p ? *p : std::string();
}

}  // namespace

std::optional<std::string> mrpKeyRefusal(const std::vector<KeybdInput>& keys) {
  for (const KeybdInput& k : keys) {
    if (k.vk == kVkDelete || (k.vk == kVkDecimal && (k.flags & kKeyExtended)))
      return "MRP-K/S: the Del key deletes: never sent";
    if (k.flags > kKnownFlags) return "MRP-K/S: keys only by their virtual key or as characters, never by a scan code";
    if (k.flags & kKeyUnicode) {
      if (k.vk != 0 || k.scan < 32 || k.scan == 127) return "MRP-K/S: text only as printable characters";
      continue;
    }
    bool screenKey = std::find(std::begin(kScreenKeys), std::end(kScreenKeys), k.vk) != std::end(kScreenKeys);
    if (!screenKey || k.scan != 0) return fmt("MRP-K/S: the key 0x%02X is not one the screen engine sends", k.vk);
  }
  return std::nullopt;
}

std::optional<std::string> Guard::checkMRP(const GuardQuery& q) {
  const std::string& n = q.name;
  const CallRule* rule = callRule(n);
  if (!rule || !rule->withMRP) return fmt("%s: not used with MRP-K/S", n);
  auto inWork = [&](const std::string& path) { return resolvedUnder(path, {write_}, *seams_.files); };

  if (n == "Glob") {
    if (winpath::sameName(winpath::baseName(textAt(q, 0)), "mrpks.exe")) return std::nullopt;
    return "listing: only MRP-K/S's mrpks.exe";
  }
  if (n == "Post") {
    auto window = unsignedArg(q, 0);
    bool ok = unsignedArg(q, 1) == kWmClose && window && calls_.className &&
              calls_.className(static_cast<Word>(*window)) == "TMainForm";
    if (ok) return std::nullopt;
    return "MRP-K/S: only its main window is asked to close";
  }
  if (n == "SendTimeout") {
    auto msg = unsignedArg(q, 1).value_or(0);
    if (msg == kBmGetCheck) return std::nullopt;
    return fmt("message 0x%04X is not sent to MRP-K/S", msg);
  }
  if (n == "ClickAt" || n == "ClickAtIf") {
    Word w = windowAtPointArg(q);
    if (!w) return std::nullopt;  // the general rule refuses no window
    return mrpClickRefusal(w, q);
  }
  if (n == "SendKeys" || n == "SendKeysTo") {
    const auto* keys = q.arg<std::vector<KeybdInput>>(0);
    if (!keys) return "MRP-K/S: keys only by their virtual key or as characters, never by a scan code";
    if (auto refusal = mrpKeyRefusal(*keys)) return refusal;
    return mrpPressRefusal(*keys);
  }
  if (n == "SetControlText") {
    auto window = unsignedArg(q, 0);
    std::string text = textAt(q, 1);
    // A button's caption is what the click rule reads: renamed, a deleting
    // button would pass it.
    if (!window || !calls_.className || isButtonClass(calls_.className(static_cast<Word>(*window))))
      return "MRP-K/S: a button's caption is never changed";
    bool password = window && (!calls_.passwordField || calls_.passwordField(static_cast<Word>(*window)));
    if (password && !text.empty())
      return "MRP-K/S: a password field is only cleared (the kept login fills it on the computer)";
    if (text.find_first_of("\\/:") != std::string::npos && !inWork(text)) return "MRP-K/S: a file only in the app's folder";
    return std::nullopt;
  }
  if (n == "ReadFile") {
    if (inWork(textAt(q, 0))) return std::nullopt;
    return "ReadFile: only in the app's folder with MRP-K/S";
  }
  if (n == "Stat" || n == "VersionLanguage") {
    std::string path = textAt(q, 0);
    bool exe = path.find("..") == std::string::npos && winpath::same(path, exes_[0]);
    if (inWork(path) || exe) return std::nullopt;
    return fmt("%s: only the chosen mrpks.exe and the app's folder with MRP-K/S", n);
  }
  if (n == "SessionProcesses") {
    const auto* names = q.arg<std::vector<std::string>>(0);
    bool ok = names && std::all_of(names->begin(), names->end(),
                                   [](const std::string& name) { return winpath::sameName(name, "mrpks.exe"); });
    if (ok) return std::nullopt;
    return "processes: only MRP-K/S's mrpks.exe";
  }
  return std::nullopt;
}

std::optional<std::string> Guard::refusedButton(Word w) {
  if (!w || !calls_.className || !isButtonClass(calls_.className(w))) return std::nullopt;
  if (!calls_.windowTitle) return std::string();
  std::string title = calls_.windowTitle(w);
  if (mrpRefused(text::fold(title))) return title;
  return std::nullopt;
}

std::optional<std::string> Guard::mrpClickRefusal(Word w, const GuardQuery& q) {
  if (!calls_.className || !calls_.windowTitle) return "MRP-K/S: what lies under the point cannot be read: never clicked";
  if (calls_.className(w) == platform::kPopupMenuClass) {
    // A menu item is chosen by its text alone: one whose text cannot be
    // read may be the one that deletes.
    const auto* x = q.arg<std::int32_t>(0);
    const auto* y = q.arg<std::int32_t>(1);
    auto item = calls_.menuItem && x && y ? calls_.menuItem(w, *x, *y) : Result<std::string>(Error("no menu reader"));
    if (!item) return fmt("MRP-K/S: the menu item under the point cannot be read (%s): never clicked", item.error().message);
    if (mrpRefused(text::fold(*item))) return fmt("MRP-K/S: %q deletes or sends: never clicked", *item);
    return std::nullopt;
  }
  if (auto title = refusedButton(w)) return fmt("MRP-K/S: %q deletes or sends: never clicked", *title);
  return std::nullopt;
}

std::optional<std::string> Guard::mrpPressRefusal(const std::vector<KeybdInput>& keys) {
  if (calls_.menuShown && calls_.menuShown()) {
    for (const KeybdInput& k : keys)
      if (!menuSafeKey(k)) return "MRP-K/S: keys in an open menu may choose an item that deletes or sends: only Esc";
  }
  size_t press = 0;
  while (press < keys.size() && !pressKey(keys[press])) ++press;
  if (press == keys.size()) return std::nullopt;
  const char kPressed[] = "MRP-K/S: %q deletes or sends: never pressed";
  if (calls_.focused) {
    if (auto title = refusedButton(calls_.focused())) return fmt(kPressed, *title);
  }
  // Enter also presses the window's default button, and a Tab or an arrow
  // before the press may carry the focus onto any of its buttons.
  Word front = calls_.foreground ? calls_.foreground() : 0;
  if (!front || !calls_.children) return "MRP-K/S: the window in front cannot be read: Enter and space are not sent";
  bool moved = std::any_of(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(press), focusKey);
  for (Word child : calls_.children(front)) {
    auto title = refusedButton(child);
    if (!title) continue;
    bool isDefault = calls_.style && (calls_.style(child) & kBsTypeMask) == kBsDefPushButton;
    if (moved || isDefault) return fmt(kPressed, *title);
  }
  return std::nullopt;
}

}  // namespace orvik::policy
