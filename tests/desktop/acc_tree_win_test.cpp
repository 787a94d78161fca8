// AccTree against the imitation program's own accessibility tree (see
// tools/imitation/accessible.cpp), read from this process as MSAA reads any
// other program's: through oleacc's proxies, under Wine or Windows.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/acc_tree.h"
#include "desktop/imitation_win.h"
#include "platform/com_apartment.h"

namespace orvik::desk {
namespace {

using test::Imitation;

// The imitation answers this message with the count of references other processes hold on its
// objects. Comparing the count before and after a read shows the read left none behind.
constexpr UINT kAccRefs = WM_APP + 30;  // the references others hold on its objects
// These are the role values the imitation's nodes are expected to report.
constexpr std::int32_t kClient = 10, kPane = 16, kGrouping = 20, kList = 33, kListItem = 34, kStatic = 41,
                       kText = 42, kButton = 43;
// The state bit expected on the text node "Částka" and on no other node.
constexpr std::uint32_t kFocusable = 0x100000;

std::vector<std::string> placed(const std::vector<AccNode>& nodes) {
  std::vector<std::string> out;
  for (auto& n : nodes) out.push_back(n.name + acc::pathText(n.path));
  return out;
}

// This is the rectangle expected for the node at a given depth and walk order. For example, at(1,
// 4) is {110, 204, 160, 224}.
Rect at(int depth, int order) { return {100 + 10 * depth, 200 + order, 150 + 10 * depth, 220 + order}; }

class ImitationAccTree : public ::testing::Test {
 protected:
  // The suite shares one imitation process. A missing launcher leaves app_ null so each test
  // skips. A failed start keeps its error in error_, so each test fails with that error instead.
  static void SetUpTestSuite() {
    if (Imitation::launcherPath().empty()) return;
    app_ = new Imitation;
    if (!app_->start(L"--acc 1")) {
      error_ = app_->error;
      delete app_;
      app_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    // The closing message goes to the "main" window, not to the "acc" window the tests read.
    if (app_) PostMessageW(reinterpret_cast<HWND>(app_->win("main").h), WM_APP + 3, 0, 0);
    delete app_;
    app_ = nullptr;
  }
  // Each test gets its own COM apartment from the com_ member, and SetUp requires it to be ok
  // before any read.
  void SetUp() override {
    if (Imitation::launcherPath().empty()) GTEST_SKIP() << "the imitation program is not built";
    ASSERT_TRUE(app_) << error_;
    ASSERT_TRUE(com_.ok());
    h_ = app_->win("acc");
  }
  // SendMessageW waits for the program's answer, so the count is read after every earlier release
  // has been handled.
  LRESULT foreignRefs() const { return SendMessageW(reinterpret_cast<HWND>(h_.h), kAccRefs, 0, 0); }
  // A failed read is recorded but still returns its nodes. err->message is evaluated only when the
  // expectation fails, that is, when err is set.
  std::vector<AccNode> read(const AccQuery& q) {
    auto [nodes, err] = tree_.tree(h_, q);
    EXPECT_FALSE(err) << err->message;
    return nodes;
  }

  static inline Imitation* app_ = nullptr;
  static inline std::string error_;
  platform::ComApartment com_;
  AccTree tree_;
  Win h_;
};

// Every fact of every node, the unusable child [3] left out without shifting
// its sibling [4], and no reference left behind in the program.
TEST_F(ImitationAccTree, TheWholeTreeWithEveryFact) {
  // This read is thrown away and the count is taken after it, because setting up the proxies
  // changes the reference count itself.
  read({{}, 9, 100, false, {}});  // the first read sets up the proxies
  LRESULT before = foreignRefs();
  auto nodes = read({{}, 9, 100, false, {}});
  // The fields are path, role, name, value, state, rect and child count. The client reports 5
  // children although only four appear at level 1, because [3] is unusable and [4] keeps its
  // index. The order argument of at is the node's place in the walk.
  const std::vector<AccNode> want = {
      {{}, kClient, "Klient", "", 0, at(0, 0), 5},
      {{0}, kPane, "Panel", "", 0, at(1, 1), 2},
      {{0, 0}, kButton, "Uložit", "", 0, at(2, 2), 0},
      {{0, 1}, kText, "Částka", "1 234,50", kFocusable, at(2, 3), 0},
      {{1}, kList, "Seznam", "", 0, at(1, 4), 3},
      {{1, 0}, kListItem, "Položka 1", "", 0, at(2, 5), 0},
      {{1, 1}, kListItem, "Položka 2", "", 0, at(2, 6), 0},
      {{1, 2}, kListItem, "Položka 3", "", 0, at(2, 7), 0},
      {{2}, kGrouping, "Skryté", "", kStateInvisible, at(1, 8), 1},
      {{2, 0}, kStatic, "Uvnitř", "", 0, at(2, 9), 0},
      {{4}, kStatic, "Konec", "", 0, at(1, 10), 0},
  };
  // The size is asserted first so the loop can index both vectors. On a mismatch the rendered
  // paths are printed.
  ASSERT_EQ(nodes.size(), want.size()) << ::testing::PrintToString(placed(nodes));
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(nodes[i].path, want[i].path) << i;
    EXPECT_EQ(nodes[i].role, want[i].role) << want[i].name;
    EXPECT_EQ(nodes[i].name, want[i].name) << i;
    EXPECT_EQ(nodes[i].value, want[i].value) << want[i].name;
    EXPECT_EQ(nodes[i].state, want[i].state) << want[i].name;
    EXPECT_EQ(nodes[i].rect, want[i].rect) << want[i].name;
    EXPECT_EQ(nodes[i].kids, want[i].kids) << want[i].name;
  }
  EXPECT_EQ(foreignRefs(), before);
}

TEST_F(ImitationAccTree, QueriesPickTheirPart) {
  struct Case {
    const char* what;
    AccQuery q;
    std::vector<std::string> nodes;
  };
  // The walk is depth-first, with a parent before its children, so limit 4 ends at "Částka". A
  // limit of 0 or -1 gives nothing, and so does an invisible start with visible only set. The last
  // two cases show that a leaf role at the start node does not stop its own children from being
  // listed; it only stops descent below them.
  const Case cases[] = {
      {"depth 0 at the client", {{}, 0, 100, false, {}}, {"Klient[]"}},
      {"depth 0 at a list", {{1}, 0, 100, false, {}}, {"Seznam[1]"}},
      {"depth 1", {{}, 1, 100, false, {}}, {"Klient[]", "Panel[0]", "Seznam[1]", "Skryté[2]", "Konec[4]"}},
      {"limit 0", {{}, 9, 0, false, {}}, {}},
      {"limit -1", {{}, 9, -1, false, {}}, {}},
      {"limit 1", {{}, 9, 1, false, {}}, {"Klient[]"}},
      {"limit 4", {{}, 9, 4, false, {}}, {"Klient[]", "Panel[0]", "Uložit[0 0]", "Částka[0 1]"}},
      {"a path below", {{1}, 5, 100, false, {}}, {"Seznam[1]", "Položka 1[1 0]", "Položka 2[1 1]", "Položka 3[1 2]"}},
      {"a simple element", {{1, 2}, 5, 100, false, {}}, {"Položka 3[1 2]"}},
      {"the sibling of an unusable child", {{4}, 5, 100, false, {}}, {"Konec[4]"}},
      {"visible only",
       {{}, 9, 100, true, {}},
       {"Klient[]", "Panel[0]", "Uložit[0 0]", "Částka[0 1]", "Seznam[1]", "Položka 1[1 0]", "Položka 2[1 1]",
        "Položka 3[1 2]", "Konec[4]"}},
      {"visible only at an invisible start", {{2}, 9, 100, true, {}}, {}},
      {"leaf roles",
       {{}, 9, 100, false, {kList, kGrouping}},
       {"Klient[]", "Panel[0]", "Uložit[0 0]", "Částka[0 1]", "Seznam[1]", "Skryté[2]", "Konec[4]"}},
      {"a leaf role at the start", {{1}, 9, 100, false, {kList}},
       {"Seznam[1]", "Položka 1[1 0]", "Položka 2[1 1]", "Položka 3[1 2]"}},
      {"a leaf role of the client", {{}, 1, 3, false, {kClient}}, {"Klient[]", "Panel[0]", "Seznam[1]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(placed(read(c.q)), c.nodes) << c.what;
}

TEST_F(ImitationAccTree, APathThatIsGoneSaysWhere) {
  read({{}, 9, 100, false, {}});
  // The count is taken after the warm-up read, so the failing walks below must leave it unchanged.
  LRESULT before = foreignRefs();
  struct Case {
    std::vector<std::int32_t> path;
    std::string error;
  };
  // [3] is inside the client's 5 children but is unusable. [1 0 0] lies below a simple element. [2
  // 0 0] lies below "Uvnitř", which has no children.
  const Case cases[] = {
      {{5}, "accessible node [5] is gone (level 1 has 5 children)"},
      {{-1}, "accessible node [-1] is gone (level 1 has 5 children)"},
      {{3}, "accessible node [3] is gone (level 1 has 5 children)"},  // not accessible
      {{1, 3}, "accessible node [1 3] is gone (level 2 has 3 children)"},
      {{1, 0, 0}, "accessible node [1 0 0] is gone (level 3 has 0 children)"},  // below a simple element
      {{2, 0, 0}, "accessible node [2 0 0] is gone (level 3 has 0 children)"},
  };
  for (const auto& c : cases) {
    auto [nodes, err] = tree_.tree(h_, {c.path, 3, 100, false, {}});
    ASSERT_TRUE(err) << acc::pathText(c.path);
    EXPECT_EQ(err->message, c.error);
    EXPECT_TRUE(nodes.empty());
  }
  EXPECT_EQ(foreignRefs(), before);
}

TEST_F(ImitationAccTree, AWindowWithoutAnAccessibleObject) {
  // A handle no window has: the client object cannot be had.
  Win gone(0x7ffe0);
  auto [nodes, err] = tree_.tree(gone, {{}, 1, 10, false, {}});
  ASSERT_TRUE(err);
  // Only the start of the message is checked, because the code after "0x" can differ between
  // systems.
  EXPECT_EQ(err->message.rfind("no accessible object for window 0x7ffe0 (0x", 0), 0u) << err->message;
  EXPECT_TRUE(nodes.empty());
}

// The cost of a large tree read from another process, next to the raw
// IAccessible calls it is made of (no timed assertion: the figures are the
// result).
TEST(ImitationAccTreeTiming, AThousandNodes) {
  // Some 20 s under Wine, nearly all of it Wine's cross-process COM: a
  // figure to take by hand, not a cost of every test run.
  if (!std::getenv("ORVIK_TIMINGS")) GTEST_SKIP() << "a timing; run with ORVIK_TIMINGS=1";
  if (Imitation::launcherPath().empty()) GTEST_SKIP() << "the imitation program is not built";
  Imitation app;
  // This starts a separate imitation with 1000 nodes, apart from the one the suite shares.
  ASSERT_TRUE(app.start(L"--acc-nodes 1000")) << app.error;
  platform::ComApartment com;
  ASSERT_TRUE(com.ok());
  AccTree tree;
  Win h = app.win("acc");
  using Clock = std::chrono::steady_clock;
  auto us = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };

  auto t0 = Clock::now();
  // The limit of 5000 is above the 1000 nodes, so the whole tree is read.
  auto [nodes, err] = tree.tree(h, {{}, 9, 5000, false, {}});
  auto spent = Clock::now() - t0;
  ASSERT_FALSE(err) << err->message;
  ASSERT_EQ(nodes.size(), 1000u);

  // The same kinds of calls one by one: a group object's own members and
  // its simple elements' ones, and AccessibleChildren of a group.
  auto group = tree.accAt(h, {0});
  ASSERT_TRUE(group);
  constexpr int kRounds = 200;
  t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    platform::AccRef& g = *group;
    acc::num(g, platform::AccNumber::state);
    acc::num(g, platform::AccNumber::role);
    acc::str(g, platform::AccText::name);
    acc::str(g, platform::AccText::value);
    acc::rect(g);
    acc::count(g);
  }
  // Each round makes six member calls, so this is the average cost of one call.
  auto memberCall = (Clock::now() - t0) / (kRounds * 6);
  t0 = Clock::now();
  // The children listing runs 20 times, and the figure is the average of one listing.
  for (int i = 0; i < kRounds / 10; ++i) acc::kids(*group);
  auto children = (Clock::now() - t0) / (kRounds / 10);

  // With exactly 1000 nodes, the total in milliseconds and the cost per node in microseconds are
  // the same number.
  std::int64_t perNode = us(spent) / 1000;
  RecordProperty("acc_tree_1000_nodes_ms", std::to_string(us(spent) / 1000));
  RecordProperty("acc_tree_per_node_us", std::to_string(perNode));
  RecordProperty("raw_member_call_us", std::to_string(us(memberCall)));
  RecordProperty("raw_children_of_9_us", std::to_string(us(children)));
  std::printf("AccTree 1000 nodes: %lld ms, %lld us a node; one member call %lld us; AccessibleChildren of 9 %lld us\n",
              static_cast<long long>(us(spent) / 1000), static_cast<long long>(perNode),
              static_cast<long long>(us(memberCall)), static_cast<long long>(us(children)));
  // This closes the imitation started by this test.
  PostMessageW(reinterpret_cast<HWND>(app.win("main").h), WM_APP + 3, 0, 0);
}

}  // namespace
}  // namespace orvik::desk
