// Microsoft Active Accessibility (IAccessible through oleacc), reached from a
// window's client object. Each AccObject holds exactly one reference on the
// interface and releases it when it goes; the members never throw and say a
// failure by their empty answers. The calls run on the calling thread, which
// must have COM initialised. Host: no window has an accessible object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/values.h"

namespace orvik::platform {

struct AccRef;

enum class AccText { name, value };
enum class AccNumber { role, state };

class AccObject {
 public:
  virtual ~AccObject() = default;
  // One more reference on the same interface, owned by the answer.
  virtual std::unique_ptr<AccObject> share() = 0;
  // get_accChildCount; a negative number when it fails.
  virtual std::int32_t childCount() = 0;
  // get_accName / get_accValue for `child`; "" on failure or when none.
  virtual std::string text(AccText what, std::int32_t child) = 0;
  // get_accRole / get_accState for `child`: the integer answer as a
  // non-negative number, -1 for any other answer or a failure.
  virtual std::int64_t number(AccNumber what, std::int32_t child) = 0;
  // accLocation for `child` as {left, top, right, bottom}; zero on failure.
  virtual Rect location(std::int32_t child) = 0;
  // AccessibleChildren for the first `n` children: one entry per child
  // obtained, in order; an entry without an object stands for a child that
  // is not usable. Empty on failure.
  virtual std::vector<AccRef> children(std::int32_t n) = 0;
  // put_accValue for `child`, from a copy of `text` that is zeroed before it
  // is freed (the text may be a password); false when the call fails.
  virtual bool putValue(std::int32_t, const std::string&) { return false; }
  // accDoDefaultAction for `child` (presses a button).
  virtual bool doDefaultAction(std::int32_t) { return false; }
};

// One accessible element: `obj` and a child id (0 for the object itself,
// otherwise a simple element that `obj` answers for). No `obj`: an empty
// entry.
struct AccRef {
  std::unique_ptr<AccObject> obj;
  std::int32_t child = 0;
  explicit operator bool() const { return obj != nullptr; }
};

// The client object of window `h` (OBJID_CLIENT); empty when there is none,
// with `code` the result of the call (S_OK when it succeeded without an object).
AccRef accessibleRoot(Word h, std::uint32_t& code);

// Asks UI Automation for every element below window h (IUIAutomation
// ElementFromHandle, then FindAll of the descendants): a browser builds its
// page's accessibility only once asked this way. Any failure is quiet.
void askWholeTree(Word h);
// ShowWindowAsync(h, SW_SHOWNOACTIVATE).
void showWithoutActivating(Word h);

}  // namespace orvik::platform
