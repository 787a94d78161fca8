// The walk of AccTree over a tree of fake accessible objects that count their
// live references: every reference the walk takes must be gone once a query
// ends, also when it ends in an error, and an unusable child keeps its index.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/acc_tree.h"

namespace orvik::desk {
namespace {

using platform::AccNumber;
using platform::AccObject;
using platform::AccRef;
using platform::AccText;

// Kind decides how the parent's children() hands a node out: object gives a FakeAcc of its own,
// simple gives the parent plus a child id, and unusable gives an empty AccRef.
struct FakeAccNode {
  enum Kind { object, simple, unusable };
  Kind kind = object;
  std::string name;
  std::int32_t role = 10;
  std::uint32_t state = 0;
  std::vector<FakeAccNode> kids;
};

// Each FakeAcc adds one to live while it exists. A count back at 0 after a query shows that every
// object the walk obtained through share or children was destroyed.
class FakeAcc final : public AccObject {
 public:
  FakeAcc(const FakeAccNode& n, int& live) : n_(n), live_(live) { ++live_; }
  ~FakeAcc() override { --live_; }
  // share stands in for taking another reference: it builds a new counted object over the same
  // node.
  std::unique_ptr<AccObject> share() override { return std::make_unique<FakeAcc>(n_, live_); }
  std::int32_t childCount() override { return static_cast<std::int32_t>(n_.kids.size()); }
  // Child 0 is the object itself and child k is kid k-1, so a simple element answers for itself
  // through its parent. Name gives the node's name; any other text gives "v:" plus the name.
  std::string text(AccText what, std::int32_t child) override {
    return what == AccText::name ? of(child).name : "v:" + of(child).name;
  }
  std::int64_t number(AccNumber what, std::int32_t child) override {
    return what == AccNumber::role ? of(child).role : of(child).state;
  }
  Rect location(std::int32_t) override { return {1, 2, 3, 4}; }
  // The walk is expected to ask for at most kids.size() children. An unusable kid leaves its slot
  // as a default AccRef, so the kids after it keep their indexes. A simple kid at index i comes
  // back as a shared parent with child id i+1.
  std::vector<AccRef> children(std::int32_t n) override {
    std::vector<AccRef> out(static_cast<size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
      const FakeAccNode& k = n_.kids[static_cast<size_t>(i)];
      if (k.kind == FakeAccNode::object) out[static_cast<size_t>(i)].obj = std::make_unique<FakeAcc>(k, live_);
      if (k.kind == FakeAccNode::simple) out[static_cast<size_t>(i)] = {share(), i + 1};
    }
    return out;
  }

 private:
  const FakeAccNode& of(std::int32_t child) const { return child ? n_.kids[static_cast<size_t>(child - 1)] : n_; }
  // Both are references: the node tree and the counter must outlive every FakeAcc, which holds
  // because client and live are fixture members declared before tree.
  const FakeAccNode& n_;
  int& live_;
};

// client: [0] "list" (role 33) with [0] simple "a", [1] unusable, [2] simple "c";
//         [1] "hidden" (invisible) with [0] "inner"; [2] unusable.
FakeAccNode fakeClient() {
  FakeAccNode list{FakeAccNode::object, "list", 33, 0,
                   {{FakeAccNode::simple, "a"}, {FakeAccNode::unusable, "b"}, {FakeAccNode::simple, "c"}}};
  FakeAccNode hidden{FakeAccNode::object, "hidden", 10, kStateInvisible, {{FakeAccNode::object, "inner"}}};
  return {FakeAccNode::object, "client", 10, 0, {list, hidden, {FakeAccNode::unusable, "gone"}}};
}

struct AccTreeWalk : ::testing::Test {
  FakeAccNode client = fakeClient();
  int live = 0;
  // Only window 7 yields the client object. Any other handle gets an empty AccRef and code
  // 0x80004005, which the error text shows.
  AccTree tree{[this](Word h, std::uint32_t& code) {
    code = 0x80004005;
    AccRef r;
    if (h == 7) r.obj = std::make_unique<FakeAcc>(client, live);
    return r;
  }};
};

// Each node renders as its name followed by its path text, for example "a[0 0]".
std::vector<std::string> names(const std::vector<AccNode>& nodes) {
  std::vector<std::string> out;
  for (auto& n : nodes) out.push_back(n.name + acc::pathText(n.path));
  return out;
}

TEST_F(AccTreeWalk, WalksKeepIndexesAndReleaseEveryReference) {
  struct Case {
    AccQuery q;
    std::vector<std::string> nodes;
  };
  // The query fields are path, depth, limit, visible only and leaf roles. With visible only set,
  // "hidden" and its child drop out. With leaf role 33 the list is kept but its items are not
  // walked. Limit 3 stops after three nodes. "b" at [0 1] never appears, yet "c" stays at [0 2].
  const Case cases[] = {
      {{{}, 9, 100, false, {}}, {"client[]", "list[0]", "a[0 0]", "c[0 2]", "hidden[1]", "inner[1 0]"}},
      {{{}, 9, 100, true, {}}, {"client[]", "list[0]", "a[0 0]", "c[0 2]"}},
      {{{}, 9, 100, false, {33}}, {"client[]", "list[0]", "hidden[1]", "inner[1 0]"}},
      {{{0}, 1, 100, false, {33}}, {"list[0]", "a[0 0]", "c[0 2]"}},
      {{{0, 2}, 5, 100, false, {}}, {"c[0 2]"}},
      {{{}, 9, 3, false, {}}, {"client[]", "list[0]", "a[0 0]"}},
  };
  for (const auto& c : cases) {
    auto [nodes, err] = tree.tree(Win(7), c.q);
    EXPECT_FALSE(err) << err->message;
    EXPECT_EQ(names(nodes), c.nodes) << acc::pathText(c.q.path);
    // The count is checked after every case, not only at the end, so a leak is tied to the query
    // that caused it.
    EXPECT_EQ(live, 0) << acc::pathText(c.q.path);
  }
}

TEST_F(AccTreeWalk, ErrorsNameThePlaceAndReleaseEveryReference) {
  struct Case {
    Word h;
    std::vector<std::int32_t> path;
    std::string error;
  };
  // Each message gives the path and the child count at the level where the walk stopped. [2] is
  // inside the 3 children but is unusable. [0 0 0] fails at level 3 because the simple "a" has 0
  // children.
  const Case cases[] = {
      {0x1f2, {}, "no accessible object for window 0x1f2 (0x80004005)"},
      {7, {3}, "accessible node [3] is gone (level 1 has 3 children)"},
      {7, {-1}, "accessible node [-1] is gone (level 1 has 3 children)"},
      {7, {2}, "accessible node [2] is gone (level 1 has 3 children)"},
      {7, {0, 1}, "accessible node [0 1] is gone (level 2 has 3 children)"},
      {7, {0, 0, 0}, "accessible node [0 0 0] is gone (level 3 has 0 children)"},
  };
  for (const auto& c : cases) {
    auto [nodes, err] = tree.tree(Win(c.h), AccQuery{c.path, 3, 10, false, {}});
    ASSERT_TRUE(err) << acc::pathText(c.path);
    EXPECT_EQ(err->message, c.error);
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(live, 0) << acc::pathText(c.path);
  }
}

}  // namespace
}  // namespace orvik::desk
