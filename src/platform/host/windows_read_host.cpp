// No desktop on the host: every window answers as one that does not exist.
#include "platform/windows_read.h"

namespace orvik::platform {
namespace {

// Every query answers an empty string, a zero rect or handle, zero or false, and each send, post,
// scroll and text copy a default value. Since isWindow is false and both enumerations are empty,
// any walk over windows finds nothing and stops at once.
class NoWindows final : public WindowPort {
 public:
  std::string className(Win) override { return ""; }
  std::string title(Win) override { return ""; }
  Rect rect(Win) override { return {}; }
  bool visible(Win) override { return false; }
  bool enabled(Win) override { return false; }
  bool isWindow(Win) override { return false; }
  bool isUnicode(Win) override { return false; }
  Win parent(Win) override { return {}; }
  Win owner(Win) override { return {}; }
  Win topChild(Win) override { return {}; }
  std::int32_t controlId(Win) override { return 0; }
  std::uint32_t style(Win) override { return 0; }
  std::uint32_t processId(Win) override { return 0; }
  Sent send(Win, std::uint32_t, Word, Word, std::uint32_t) override { return {}; }
  TextCopy getText(Win, size_t, std::uint32_t) override { return {}; }
  TextCopy listBoxGetText(Win, Word, size_t, std::uint32_t) override { return {}; }
  Sent setText(Win, const std::string&, std::uint32_t) override { return {}; }
  bool post(Win, std::uint32_t, Word, Word) override { return false; }
  ScrollRaw scroll(Win, std::int32_t) override { return {}; }
  Win windowFromPoint(std::int32_t, std::int32_t) override { return {}; }
  std::optional<std::pair<std::int32_t, std::int32_t>> screenToClient(Win, std::int32_t, std::int32_t) override {
    return std::nullopt;
  }
  Win realChildWindowFromPoint(Win, std::int32_t, std::int32_t) override { return {}; }
  std::vector<Win> enumTopWindows() override { return {}; }
  std::vector<Win> enumChildWindows(Win) override { return {}; }
};

}  // namespace

// A function-local static is built on the first call, and every later call returns that same
// object. The language runs its construction only once, even when first calls race.
WindowPort& windowPort() {
  static NoWindows port;
  return port;
}

}  // namespace orvik::platform
