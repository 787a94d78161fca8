/*
 * Reads the accessibility tree below a window into a flat list of nodes. The acc helpers read one
 * AccRef, giving an empty value when it has no object. AccTree gets a window's root through the
 * injected root_ function, and accAt follows a query's path of child indexes down to the start
 * node. AccWalk then visits depth first from there, stopping at the query's limit, depth and leaf
 * roles. Each returned node's path extends the query's path, so it can be fed back as the start of
 * a later query.
 */
#include "desktop/acc_tree.h"

#include <algorithm>
#include <cstdio>

#include "calls/action.h"

namespace orvik::desk {

namespace acc {

using platform::AccNumber;
using platform::AccText;

std::int32_t count(const AccRef& r) {
  // A reference to a child element (nonzero child) has no children of its own, and a negative
  // count from the object becomes 0.
  if (!r.obj || r.child != 0) return 0;
  return std::max<std::int32_t>(r.obj->childCount(), 0);
}

std::string str(const AccRef& r, AccText what) { return r.obj ? r.obj->text(what, r.child) : std::string(); }

std::int64_t num(const AccRef& r, AccNumber what) { return r.obj ? r.obj->number(what, r.child) : -1; }

Rect rect(const AccRef& r) { return r.obj ? r.obj->location(r.child) : Rect{}; }

std::vector<AccRef> kids(const AccRef& r) {
  std::int32_t n = count(r);
  if (n <= 0) return {};
  return r.obj->children(n);
}

std::optional<AccNode> node(const AccRef& r, const std::vector<std::int32_t>& path, bool visibleOnly) {
  std::int64_t state = num(r, AccNumber::state);
  AccNode n;
  // A failed state read (-1) counts as no state bits, so such a node passes the visibleOnly test.
  n.state = state < 0 ? 0 : static_cast<std::uint32_t>(state);
  if (visibleOnly && (n.state & kStateInvisible)) return std::nullopt;
  n.role = static_cast<std::int32_t>(num(r, AccNumber::role));
  n.name = str(r, AccText::name);
  n.value = str(r, AccText::value);
  n.rect = rect(r);
  n.kids = count(r);
  n.path = path;
  return n;
}

std::string pathText(const std::vector<std::int32_t>& path) {
  std::string out = "[";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) out += ' ';
    out += std::to_string(path[i]);
  }
  return out + "]";
}

}  // namespace acc

namespace {

struct AccWalk {
  const AccQuery& q;
  std::vector<AccNode> out;

  void visit(const platform::AccRef& ref, std::vector<std::int32_t>& path, std::int32_t level) {
    // Checked before each node, so a limit of 0 or less returns nothing at all.
    if (static_cast<std::int64_t>(out.size()) >= q.limit) return;
    auto n = acc::node(ref, path, q.visibleOnly);
    if (!n) return;
    std::int32_t kids = n->kids, role = n->role;
    out.push_back(std::move(*n));
    // The start node is level 0: depth 0 returns only it, and depth 1 adds its direct children.
    if (level >= q.depth || kids <= 0) return;
    if (level > 0 && std::find(q.leaf.begin(), q.leaf.end(), role) != q.leaf.end()) return;
    auto children = acc::kids(ref);
    for (size_t i = 0; i < children.size(); ++i) {
      // An empty entry is skipped but still uses up its index, so sibling paths match what accAt
      // walks.
      if (!children[i]) continue;
      path.push_back(static_cast<std::int32_t>(i));
      visit(children[i], path, level + 1);
      path.pop_back();
      children[i] = {};  // its reference goes before the next sibling's walk
    }
  }
};

}  // namespace

Result<platform::AccRef> AccTree::accRoot(Win h) {
  std::uint32_t code = 0;
  platform::AccRef r = root_(h.h, code);
  if (r) return r;
  char text[96];
  std::snprintf(text, sizeof text, "no accessible object for window 0x%llx (0x%08X)",
                static_cast<unsigned long long>(h.h), static_cast<unsigned>(code));
  return fail(text);
}

Result<platform::AccRef> AccTree::accAt(Win h, const std::vector<std::int32_t>& path) {
  auto root = accRoot(h);
  if (!root) return root.error();
  platform::AccRef cur = std::move(*root);
  for (size_t level = 0; level < path.size(); ++level) {
    auto children = acc::kids(cur);
    // Clears cur before the index check, so a failed step holds no reference.
    cur = {};
    std::int32_t i = path[level];
    if (i < 0 || static_cast<size_t>(i) >= children.size() || !children[static_cast<size_t>(i)])
      return fail("accessible node " + acc::pathText(path) + " is gone (level " + std::to_string(level + 1) +
                  " has " + std::to_string(children.size()) + " children)");
    cur = std::move(children[static_cast<size_t>(i)]);
  }
  return cur;
}

std::tuple<std::vector<AccNode>, ErrorValue> AccTree::tree(Win h, const AccQuery& q) {
  auto start = accAt(h, q.path);
  if (!start) return {std::vector<AccNode>{}, start.error()};
  AccWalk walk{q, {}};
  // A copy, since visit pushes and pops on it while walking.
  std::vector<std::int32_t> path = q.path;
  walk.visit(*start, path, 0);
  return {std::move(walk.out), std::nullopt};
}

AccTree& accTree() {
  static AccTree t;
  return t;
}

void addAccessibilityOperations(CallTable& t, AccTree& a) {
  t.add("AccTree", [&a](Win h, const AccQuery& q) { return a.tree(h, q); });
}

}  // namespace orvik::desk
