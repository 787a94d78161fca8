// The window and control reads: the facts of windows, the texts of edit and
// list-box controls, scroll bars and the control under a point. Every message
// to another program's window goes with a time-out and SMTO_ABORTIFHUNG, so a
// busy program costs a bounded wait; a read that cannot be completed says so
// (a flag, or a failure ending in "unverified") and never passes a partial
// text off as read.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "calls/desktop.h"
#include "base/values.h"
#include "platform/windows_read.h"

namespace orvik::desk {

struct ScrollInfo {
  std::int32_t pos = 0, min = 0, max = 0, page = 0, track = 0;
  bool ok = false;
  static constexpr const char* kRecord = "ScrollInfo";
  static constexpr auto fields() {
    return std::tuple{field("Pos", &ScrollInfo::pos),   field("Min", &ScrollInfo::min),
                      field("Max", &ScrollInfo::max),   field("Page", &ScrollInfo::page),
                      field("Track", &ScrollInfo::track), field("OK", &ScrollInfo::ok)};
  }
};

// WM_NULL: the message that asks only whether a window answers.
inline constexpr std::uint32_t kWmNull = 0x0000;
inline constexpr std::uint32_t kQuickTextMs = 100;
inline constexpr std::uint32_t kControlTextMs = 300;
inline constexpr std::uint32_t kSetTextMs = 500;
inline constexpr size_t kMaxControlText = 100000;
inline constexpr size_t kMaxListItem = 400;
inline constexpr std::int32_t kMaxListItems = 200;

inline constexpr const char* kTextTimedOut =
    "control text read timed out: the program does not respond now (still working?): wait idle, then read again; "
    "value is unverified";
inline constexpr const char* kTextTooLong = "control text is too long to read: value is unverified";
inline constexpr const char* kTextFailed =
    "control text read failed: the program does not respond now (still working?): wait idle, then read again; "
    "value is unverified";

class Windows {
 public:
  explicit Windows(platform::WindowPort& port) : p_(port) {}

  WinInfo info(Win h);
  std::vector<WinInfo> infos(const std::vector<Win>& handles);
  std::vector<Win> topWindows(const std::set<std::uint32_t>& pids);
  std::vector<Win> children(Win h);
  bool passwordField(Win h);

  QuickText quickText(Win h);
  // Throws Failure with one of the messages above.
  std::string controlText(Win h);
  void setControlText(Win h, const std::string& text);
  bool responsive(Win h, std::uint32_t ms);
  std::tuple<Word, bool> sendTimeout(Win h, std::uint32_t msg, Word wp, Word lp, std::uint32_t ms);
  std::tuple<std::string, bool> listBoxText(Win h, std::int32_t index);
  std::vector<std::string> listBoxTexts(Win h, std::int32_t start, std::int32_t count);
  ScrollInfo scroll(Win h, std::int32_t bar);
  Win windowAtPoint(std::int32_t x, std::int32_t y);

  platform::WindowPort& port() { return p_; }

 private:
  QuickText quickText(Win h, bool password);

  platform::WindowPort& p_;
};

// The windows of the platform.
Windows& windows();

}  // namespace orvik::desk
