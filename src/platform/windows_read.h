// The raw window facilities the desktop reads are built on: one Win32 call
// each, no decisions. The rules (time-outs, what counts as a complete read,
// when to stop) live in desktop/windows.h so they can be tested with a fake.
// On the host there is no desktop: every window answers as one that does not
// exist.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/values.h"

namespace orvik::platform {

// The answer of SendMessageTimeoutW with SMTO_ABORTIFHUNG.
struct Sent {
  bool ok = false;  // answered within the time
  Word result = 0;
};

// A text copied out of a window: the count the window reported and the
// copied units up to that count (or to the end of the buffer), as UTF-8.
struct TextCopy {
  bool answered = false;
  Word count = 0;
  std::string text;
};

struct ScrollRaw {
  std::int32_t pos = 0, min = 0, max = 0, page = 0, track = 0;
  bool ok = false;
};

class WindowPort {
 public:
  virtual ~WindowPort() = default;

  virtual std::string className(Win h) = 0;  // GetClassNameW, 256 units
  virtual std::string title(Win h) = 0;      // GetWindowTextW, 512 units
  virtual Rect rect(Win h) = 0;              // GetWindowRect; zero when it fails
  virtual bool visible(Win h) = 0;
  virtual bool enabled(Win h) = 0;
  virtual bool isWindow(Win h) = 0;
  virtual bool isUnicode(Win h) = 0;
  virtual Win parent(Win h) = 0;    // GetParent
  virtual Win owner(Win h) = 0;     // GetWindow(GW_OWNER)
  virtual Win topChild(Win h) = 0;  // GetTopWindow
  virtual std::int32_t controlId(Win h) = 0;
  virtual std::uint32_t style(Win h) = 0;
  virtual std::uint32_t processId(Win h) = 0;

  // SendMessageTimeoutW(SMTO_ABORTIFHUNG) with word parameters.
  virtual Sent send(Win h, std::uint32_t msg, Word wp, Word lp, std::uint32_t ms) = 0;
  // WM_GETTEXT into a buffer of `units` UTF-16 units.
  virtual TextCopy getText(Win h, size_t units, std::uint32_t ms) = 0;
  // LB_GETTEXT of `index` into a buffer of at least `units` units; the text
  // ends at the first NUL.
  virtual TextCopy listBoxGetText(Win h, Word index, size_t units, std::uint32_t ms) = 0;
  // WM_SETTEXT with the text as a NUL-terminated UTF-16 string.
  virtual Sent setText(Win h, const std::string& text, std::uint32_t ms) = 0;
  virtual bool post(Win h, std::uint32_t msg, Word wp, Word lp) = 0;
  virtual ScrollRaw scroll(Win h, std::int32_t bar) = 0;

  virtual Win windowFromPoint(std::int32_t x, std::int32_t y) = 0;
  // ScreenToClient; nullopt when it fails.
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> screenToClient(Win h, std::int32_t x,
                                                                              std::int32_t y) = 0;
  virtual Win realChildWindowFromPoint(Win parent, std::int32_t x, std::int32_t y) = 0;

  // EnumWindows / EnumChildWindows under the one window-list lock, in the
  // order reported.
  virtual std::vector<Win> enumTopWindows() = 0;
  virtual std::vector<Win> enumChildWindows(Win h) = 0;
};

// The platform's windows, made once.
WindowPort& windowPort();

}  // namespace orvik::platform
