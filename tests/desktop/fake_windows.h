// A desktop made of plain records for the window-read rules: each window
// answers (or hangs) as its record says, and every message sent is counted.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/windows_read.h"

namespace orvik::test {

// One simulated window; its fields decide what the text-length, text, list-box and set-text
// messages answer.
struct FakeWindow {
  std::string cls = "Edit";
  std::string title;
  std::uint32_t style = 0;
  std::string text;
  // A hung window fails every send, text copy, list-box read and set-text, returning the default
  // result.
  bool hung = false;
  int growBy = 0;        // units added after each WM_GETTEXTLENGTH
  int growTimes = 0;     // how many times it still grows
  Word reportLength = 0; // when set, WM_GETTEXTLENGTH answers this instead
  std::vector<std::string> items;
  Rect rect;
  bool visible = true;
  std::uint32_t pid = 1;
  Win parent;
  std::vector<Win> children;
};

// Window port over FakeWindow records keyed by handle value. A handle not in the map reads as
// empty, invisible and not a window, and any message to it fails.
class FakePort final : public platform::WindowPort {
 public:
  std::map<Word, FakeWindow> w;
  // Handles enumTopWindows returns, in this order.
  std::vector<Word> top;
  // sends, timeouts and messagesTo grow on every send, getText, listBoxGetText and setText,
  // including those to hung or unknown windows.
  int sends = 0;
  std::vector<std::uint32_t> timeouts;
  std::map<Word, int> messagesTo;
  Win atPoint;
  Win realChild;

  FakeWindow* find(Win h) {
    auto it = w.find(h.h);
    return it == w.end() ? nullptr : &it->second;
  }
  std::string className(Win h) override { return find(h) ? find(h)->cls : ""; }
  std::string title(Win h) override { return find(h) ? find(h)->title : ""; }
  Rect rect(Win h) override { return find(h) ? find(h)->rect : Rect{}; }
  bool visible(Win h) override { return find(h) && find(h)->visible; }
  bool enabled(Win h) override { return find(h) != nullptr; }
  bool isWindow(Win h) override { return find(h) != nullptr; }
  bool isUnicode(Win h) override { return find(h) != nullptr; }
  Win parent(Win h) override { return find(h) ? find(h)->parent : Win(); }
  Win owner(Win) override { return {}; }
  Win topChild(Win h) override { return find(h) && !find(h)->children.empty() ? find(h)->children[0] : Win(); }
  std::int32_t controlId(Win) override { return 0; }
  std::uint32_t style(Win h) override { return find(h) ? find(h)->style : 0; }
  std::uint32_t processId(Win h) override { return find(h) ? find(h)->pid : 0; }

  // Counts the attempt before checking, then succeeds only for a known window that is not hung.
  bool reach(Win h, std::uint32_t ms) {
    ++sends;
    ++messagesTo[h.h];
    timeouts.push_back(ms);
    return find(h) && !find(h)->hung;
  }
  platform::Sent send(Win h, std::uint32_t msg, Word wp, Word, std::uint32_t ms) override {
    if (!reach(h, ms)) return {};
    FakeWindow& f = *find(h);
    if (msg == 0x000E) {
      // The length is taken before the text grows, so the next read finds more than was reported:
      // text "ab" with growBy 3 reports 2, then holds "ab+++".
      Word n = f.reportLength ? f.reportLength : f.text.size();
      if (f.growTimes > 0) {
        f.text += std::string(static_cast<size_t>(f.growBy), '+');
        --f.growTimes;
      }
      return {true, n};
    }
    // The length of list-box item wp, or all bits set when wp is past the last item.
    if (msg == 0x018A) return {true, wp < f.items.size() ? f.items[wp].size() : ~Word(0)};
    return {true, 0};
  }
  platform::TextCopy getText(Win h, size_t units, std::uint32_t ms) override {
    if (!reach(h, ms)) return {};
    FakeWindow& f = *find(h);
    // At most units - 1 characters are copied, leaving room for a terminator: units 5 over
    // "abcdef" yields "abcd".
    size_t n = std::min(f.text.size(), units - 1);
    return {true, n, f.text.substr(0, n)};
  }
  platform::TextCopy listBoxGetText(Win h, Word index, size_t, std::uint32_t ms) override {
    if (!reach(h, ms)) return {};
    FakeWindow& f = *find(h);
    if (index >= f.items.size()) return {true, ~Word(0), ""};
    return {true, f.items[index].size(), f.items[index]};
  }
  platform::Sent setText(Win h, const std::string& text, std::uint32_t ms) override {
    if (!reach(h, ms)) return {};
    find(h)->text = text;
    return {true, 1};
  }
  std::vector<std::pair<Word, std::uint32_t>> posted;
  // Posting bypasses reach, so posts are not counted in sends or messagesTo; only known windows
  // accept them.
  bool post(Win h, std::uint32_t msg, Word, Word) override {
    if (!find(h)) return false;
    posted.emplace_back(h.h, msg);
    return true;
  }
  platform::ScrollRaw scroll(Win, std::int32_t) override { return {}; }
  Win windowFromPoint(std::int32_t, std::int32_t) override { return atPoint; }
  std::optional<std::pair<std::int32_t, std::int32_t>> screenToClient(Win h, std::int32_t x, std::int32_t y) override {
    if (!find(h)) return std::nullopt;
    // Client coordinates are screen coordinates minus the window's left and top: point (110,60)
    // over left 100, top 50 gives (10,10).
    return std::pair{x - find(h)->rect.l, y - find(h)->rect.t};
  }
  Win realChildWindowFromPoint(Win, std::int32_t, std::int32_t) override { return realChild; }
  std::vector<Win> enumTopWindows() override {
    std::vector<Win> out;
    for (Word h : top) out.push_back(Win(h));
    return out;
  }
  std::vector<Win> enumChildWindows(Win h) override { return find(h) ? find(h)->children : std::vector<Win>{}; }
};

}  // namespace orvik::test
