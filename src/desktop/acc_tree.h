// Reading controls that are not windows (grids, ribbons, owner-drawn lists,
// browser pages) through Microsoft Active Accessibility: a flat list of the
// nodes below a window's client object, each with the path of child indexes
// that leads to it, so that a large tree can be read in parts by feeding a
// node's path back as the start of the next query. Executor's thread only
// (COM in a single-threaded apartment).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "base/values.h"
#include "platform/accessibility.h"

namespace orvik {
class CallTable;
}

namespace orvik::desk {

inline constexpr std::uint32_t kStateInvisible = 0x8000;  // STATE_SYSTEM_INVISIBLE

struct AccQuery {
  std::vector<std::int32_t> path;  // from the client object to the starting node
  std::int32_t depth = 0;          // levels read below the starting node
  std::int32_t limit = 0;          // the most nodes given
  bool visibleOnly = false;        // leave out invisible nodes and all below them
  std::vector<std::int32_t> leaf;  // roles whose children are not read (but the start's are)
  static constexpr const char* kRecord = "AccQuery";
  static constexpr auto fields() {
    return std::tuple{field("Path", &AccQuery::path), field("Depth", &AccQuery::depth),
                      field("Limit", &AccQuery::limit), field("VisibleOnly", &AccQuery::visibleOnly),
                      field("Leaf", &AccQuery::leaf)};
  }
};

struct AccNode {
  std::vector<std::int32_t> path;
  std::int32_t role = -1;  // ROLE_SYSTEM_*; -1 when the role is not a number
  std::string name;
  std::string value;
  std::uint32_t state = 0;  // STATE_SYSTEM_*
  Rect rect;
  std::int32_t kids = 0;  // 0 for a simple element
  static constexpr const char* kRecord = "AccNode";
  static constexpr auto fields() {
    return std::tuple{field("Path", &AccNode::path),   field("Role", &AccNode::role),
                      field("Name", &AccNode::name),   field("Value", &AccNode::value),
                      field("State", &AccNode::state), field("Rect", &AccNode::rect),
                      field("Kids", &AccNode::kids)};
  }
  friend bool operator==(const AccNode&, const AccNode&) = default;
};

// The building blocks, also for the browser sign-in. A failed member gives
// its field's empty value.
namespace acc {
using platform::AccRef;
std::int32_t count(const AccRef& r);  // 0 for a simple element
std::string str(const AccRef& r, platform::AccText what);
std::int64_t num(const AccRef& r, platform::AccNumber what);
Rect rect(const AccRef& r);
// The children in index order; an unusable child stays as an empty entry so
// that its siblings keep their indexes.
std::vector<AccRef> kids(const AccRef& r);
// The node's facts; nullopt when visibleOnly and it is invisible.
std::optional<AccNode> node(const AccRef& r, const std::vector<std::int32_t>& path, bool visibleOnly);
// "[0 3 1]", as paths read in the error texts.
std::string pathText(const std::vector<std::int32_t>& path);
}  // namespace acc

class AccTree {
 public:
  // The client object of a window, and the result code when there is none.
  using Root = std::function<platform::AccRef(Word h, std::uint32_t& code)>;
  explicit AccTree(Root root = platform::accessibleRoot) : root_(std::move(root)) {}

  Result<platform::AccRef> accRoot(Win h);
  Result<platform::AccRef> accAt(Win h, const std::vector<std::int32_t>& path);
  std::tuple<std::vector<AccNode>, ErrorValue> tree(Win h, const AccQuery& q);

 private:
  Root root_;
};

AccTree& accTree();
void addAccessibilityOperations(CallTable& t, AccTree& a);

}  // namespace orvik::desk
