// The status-bar and tree-view reads against a simulated control in another
// process: the simulation writes through the addresses it is given, so the
// tests see what the reads placed in the scratch block, and it counts the
// blocks still open.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/failure_text.h"
#include "desktop/status_tree_calls.h"

namespace orvik::test {
namespace {

using desk::StatusTree;
using desk::TreeItem;

// The address the simulated block claims to have. `SimControls` subtracts it from the addresses in
// messages to find offsets in `mem`.
constexpr Word kBlockBase = 0x7000000;
// A layout unlike the one of the 32-bit build, so a read at a literal offset
// shows.
constexpr platform::TreeItemLayout kLayout{56, 36};

// State shared by the block, the remote opener and the simulated controls. The block's bytes live
// here, so what a message writes is what a later `read` sees.
struct SimProcess {
  std::string mem;  // the one scratch block
  // `open` counts blocks that are still alive and `opened` counts every block created.
  int open = 0, opened = 0;
  bool refuse = false;
  // Takes bytes off the end of each read: with `readShort` 1, asking for 8 bytes gives 7.
  size_t readShort = 0;  // bytes left off every read
};

class SimBlock final : public platform::RemoteBlock {
 public:
  explicit SimBlock(SimProcess& p) : p_(p) { ++p_.open; ++p_.opened; }
  ~SimBlock() override { --p_.open; }
  Word address() const override { return kBlockBase; }
  // An offset past the end gives nothing; otherwise the bytes are cut at the end of `mem` and then
  // shortened by `readShort`.
  std::string read(size_t off, size_t n) override {
    if (off >= p_.mem.size()) return "";
    std::string s = p_.mem.substr(off, n);
    s.resize(s.size() > p_.readShort ? s.size() - p_.readShort : 0);
    return s;
  }
  bool write(size_t off, std::string_view b) override {
    // A write that would run past the block fails and leaves `mem` unchanged.
    if (off + b.size() > p_.mem.size()) return false;
    p_.mem.replace(off, b.size(), b);
    return true;
  }

 private:
  SimProcess& p_;
};

class SimRemote final : public platform::RemoteControls {
 public:
  explicit SimRemote(SimProcess& p) : p_(p) {}
  Result<std::unique_ptr<platform::RemoteBlock>> openRemote(Win, size_t size) override {
    // With `refuse` set no block is made, and the failure text passes through into the reads'
    // errors.
    if (p_.refuse) return fail("Access denied.");
    sizes.push_back(size);
    // Each open replaces the one scratch block with `size` bytes of 0x5A, and `sizes` keeps every
    // size asked for.
    p_.mem.assign(size, '\x5A');  // not zero: the reads must not rely on a clean block
    return std::unique_ptr<platform::RemoteBlock>(new SimBlock(p_));
  }
  platform::TreeItemLayout treeItemLayout() const override { return kLayout; }
  // The mask, item, text address and length limit go at offsets 0, 8, 24 and 32, the ones
  // `getItem` decodes. Only the image offset comes from the layout.
  std::string treeItemRecord(Word item, Word text, std::int32_t max) const override {
    std::string r(kLayout.size, '\0');
    std::uint32_t mask = 3;
    std::memcpy(&r[0], &mask, 4);
    std::memcpy(&r[8], &item, sizeof item);
    std::memcpy(&r[24], &text, sizeof text);
    std::memcpy(&r[32], &max, 4);
    return r;
  }
  std::vector<size_t> sizes;

 private:
  SimProcess& p_;
};

struct SimNode {
  std::string ansi;  // Windows-1250 bytes
  std::int32_t image = 0;
  std::vector<Word> children;
};

// Only `send` matters here; the other facilities answer as for no window.
class SimControls final : public platform::WindowPort {
 public:
  explicit SimControls(SimProcess& p) : p_(p) {}
  // Status bar.
  std::vector<std::u16string> parts;
  // Lets a test report a part count, such as 33, without setting up that many parts.
  Word partCount = 0;  // when set, SB_GETPARTS answers this
  bool hung = false;
  // Only the part-count message counts this down; while it is above zero that message gets no
  // answer.
  int hungFor = 0;         // attempts that find it hung before it answers
  // Makes the length reported with the text differ from the one the length query gave.
  Word lengthBias = 0;     // added to the length SB_GETTEXTW reports
  // Tree.
  std::map<Word, SimNode> nodes;
  std::vector<Word> roots;
  // Word 0 is no item, so by default every item reads.
  Word failItem = 0;  // TVM_GETITEMA of this item answers 0
  std::vector<Word> expanded;
  std::vector<std::uint32_t> timeouts;

  // Every timeout is recorded, so the tests can check which timeout each kind of read uses. An
  // empty `Sent` stands for a control that did not answer.
  platform::Sent send(Win, std::uint32_t msg, Word wp, Word lp, std::uint32_t ms) override {
    timeouts.push_back(ms);
    if (msg == desk::kSbGetParts && hungFor > 0) {
      --hungFor;
      return {};
    }
    if (hung) return {};
    switch (msg) {
      case desk::kSbGetParts: return {true, partCount ? partCount : parts.size()};
      // Both length answers carry a set bit above the low word: for "Připraveno" (10 units) this
      // answers 0x2000A. The reads must therefore use only the low word of the answer.
      case desk::kSbGetTextLengthW: return {true, wp < parts.size() ? (parts[wp].size() | 0x20000u) : 0};
      case desk::kSbGetTextW: {
        const std::u16string& t = parts.at(wp);
        std::string bytes(t.size() * 2 + 2, '\0');
        std::memcpy(bytes.data(), t.data(), t.size() * 2);
        // The text and one zero unit are written at the address the read passed in `lp`, less the
        // block base.
        p_.mem.replace(lp - kBlockBase, bytes.size(), bytes);
        return {true, (t.size() + lengthBias) | 0x10000u};
      }
      case desk::kTvmGetNextItem: return {true, nextOf(wp, lp)};
      // Every expansion is recorded, so the order in which items were visited can be checked.
      case desk::kTvmExpand: expanded.push_back(lp); return {true, 1};
      case desk::kTvmGetItemA: return {true, getItem(lp)};
    }
    // Any other message is answered with 0.
    return {true, 0};
  }

  std::string className(Win) override { return ""; }
  std::string title(Win) override { return ""; }
  Rect rect(Win) override { return {}; }
  bool visible(Win) override { return false; }
  bool enabled(Win) override { return false; }
  bool isWindow(Win) override { return true; }
  bool isUnicode(Win) override { return true; }
  Win parent(Win) override { return {}; }
  Win owner(Win) override { return {}; }
  Win topChild(Win) override { return {}; }
  std::int32_t controlId(Win) override { return 0; }
  std::uint32_t style(Win) override { return 0; }
  std::uint32_t processId(Win) override { return 2; }
  platform::TextCopy getText(Win, size_t, std::uint32_t) override { return {}; }
  platform::TextCopy listBoxGetText(Win, Word, size_t, std::uint32_t) override { return {}; }
  platform::Sent setText(Win, const std::string&, std::uint32_t) override { return {}; }
  bool post(Win, std::uint32_t, Word, Word) override { return false; }
  platform::ScrollRaw scroll(Win, std::int32_t) override { return {}; }
  Win windowFromPoint(std::int32_t, std::int32_t) override { return {}; }
  std::optional<std::pair<std::int32_t, std::int32_t>> screenToClient(Win, std::int32_t, std::int32_t) override {
    return std::nullopt;
  }
  Win realChildWindowFromPoint(Win, std::int32_t, std::int32_t) override { return {}; }
  std::vector<Win> enumTopWindows() override { return {}; }
  std::vector<Win> enumChildWindows(Win) override { return {}; }

 private:
  Word nextOf(Word how, Word item) {
    // Root and child answer the first entry of their list, or 0 when it is empty.
    if (how == desk::kTvgnRoot) return roots.empty() ? 0 : roots[0];
    if (how == desk::kTvgnChild) return nodes[item].children.empty() ? 0 : nodes[item].children[0];
    // TVGN_NEXT: the sibling after `item` in its parent's list.
    auto after = [&](const std::vector<Word>& list) -> Word {
      for (size_t i = 0; i + 1 < list.size(); ++i)
        if (list[i] == item) return list[i + 1];
      return 0;
    };
    // The roots are searched first and then every node's children. An item listed nowhere, or last
    // in its list, ends the chain with 0.
    if (Word n = after(roots)) return n;
    for (auto& [h, node] : nodes)
      if (Word n = after(node.children)) return n;
    return 0;
  }
  // Decodes the record the read wrote into the block and answers 0 unless the mask is 3 and the
  // limit is 900. This makes the tests fail if the reads ask for anything else.
  Word getItem(Word addr) {
    std::string& m = p_.mem;
    size_t at = addr - kBlockBase;
    std::uint32_t mask = 0;
    Word item = 0, text = 0;
    std::int32_t max = 0;
    std::memcpy(&mask, &m[at], 4);
    std::memcpy(&item, &m[at + 8], sizeof item);
    std::memcpy(&text, &m[at + 24], sizeof text);
    std::memcpy(&max, &m[at + 32], 4);
    if (mask != 3 || max != 900 || item == failItem || !nodes.count(item)) return 0;
    const SimNode& n = nodes[item];
    // At most `max - 1` bytes of the name are copied, followed by a zero, so a 1000-byte name
    // would arrive as 899 bytes.
    std::string t = n.ansi.substr(0, static_cast<size_t>(max) - 1);
    t.push_back('\0');
    m.replace(text - kBlockBase, t.size(), t);
    // The image is written at the layout's offset, so a read that uses a fixed offset instead of
    // the layout gets the 0x5A filler.
    std::memcpy(&m[at + kLayout.imageOffset], &n.image, 4);
    return 1;
  }
  SimProcess& p_;
};

// Members are built in order, so `proc` exists before the objects that refer to it. `reads` comes
// last, with a zero first duration; the retry test below gives that duration its window.
struct StatusTreeRig {
  SimProcess proc;
  SimRemote remote{proc};
  SimControls port{proc};
  StatusTree reads{port, remote, std::chrono::milliseconds(0), std::chrono::milliseconds(1)};
  // The handle is arbitrary: the simulated controls answer the same for any window.
  Win h{0x100};
};

TEST(StatusTreeRules, StatusPartsInOrderWithEmptyPartsAndTheLongestAllowed) {
  StatusTreeRig r;
  r.port.parts = {u"Připraveno", u"", u"Účetní období 2026", std::u16string(1000, u'ř')};
  auto got = r.reads.statusParts(r.h);
  std::string longest;
  // 1000 'ř' make 2000 UTF-8 bytes, and this length is still accepted.
  for (int i = 0; i < 1000; ++i) longest += "ř";
  EXPECT_EQ(got, (std::vector<std::string>{"Připraveno", "", "Účetní období 2026", longest}));
  // One 2048-byte block serves all four parts: the longest needs 1000 units times 2 bytes, plus 2
  // for the zero, which is 2002 bytes.
  EXPECT_EQ(r.remote.sizes, std::vector<size_t>{2048});
  EXPECT_EQ(r.proc.open, 0);
  // Every status message is sent with a 300 ms timeout.
  for (auto ms : r.port.timeouts) EXPECT_EQ(ms, 300u);
}

TEST(StatusTreeRules, StatusFailuresNameWhatIsUnverifiedAndLeaveNoBlock) {
  struct Case {
    const char* what;
    std::function<void(StatusTreeRig&)> set;
    std::string want;
  };
  // With a zero retry window, a hung bar fails at once. 33 parts and no parts are both rejected,
  // and 1001 units is over the limit.
  const Case cases[] = {
      {"hung", [](StatusTreeRig& r) { r.port.hung = true; }, std::string("error: ") + desk::kStatusBusy},
      {"33 parts", [](StatusTreeRig& r) { r.port.partCount = 33; }, "error: status bar parts are unverified"},
      {"no parts", [](StatusTreeRig& r) { r.port.parts.clear(); }, "error: status bar parts are unverified"},
      {"1001 units", [](StatusTreeRig& r) { r.port.parts.push_back(std::u16string(1001, u'x')); },
       "error: status bar text is too long: unverified"},
      {"changed", [](StatusTreeRig& r) { r.port.lengthBias = 1; },
       "error: status bar changed while it was read: unverified"},
      {"short read", [](StatusTreeRig& r) { r.proc.readShort = 1; },
       "error: status bar text read is incomplete: unverified"},
      {"cannot open", [](StatusTreeRig& r) { r.proc.refuse = true; },
       "error: status bar is unverified: Access denied."},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh rig, so no setting from one case leaks into the next.
    StatusTreeRig r;
    r.port.parts = {u"Připraveno", u"Změna"};
    c.set(r);
    EXPECT_EQ(failureText([&] { r.reads.statusParts(r.h); }), c.want) << c.what;
    // Whatever the failure, the block has been closed.
    EXPECT_EQ(r.proc.open, 0) << c.what;
  }
}

TEST(StatusTreeRules, StatusPartsRetryWithinTheirWindowOnly) {
  using namespace std::chrono;
  {  // Answers on the third try, inside the window.
    StatusTreeRig r;
    StatusTree patient(r.port, r.remote, milliseconds(2000), milliseconds(1));
    r.port.parts = {u"A"};
    // The first two part-count messages get no answer, and the third does.
    r.port.hungFor = 2;
    EXPECT_EQ(patient.statusParts(r.h), std::vector<std::string>{"A"});
  }
  {  // Hung throughout: the busy text comes only once the window is over.
    StatusTreeRig r;
    // The window is 150 ms with 20 ms between tries. Failing only after the window has passed
    // takes more than two tries.
    StatusTree patient(r.port, r.remote, milliseconds(150), milliseconds(20));
    r.port.hung = true;
    auto start = steady_clock::now();
    EXPECT_EQ(failureText([&] { patient.statusParts(r.h); }), std::string("error: ") + desk::kStatusBusy);
    EXPECT_GE(steady_clock::now() - start, milliseconds(150));
    EXPECT_GT(r.port.timeouts.size(), 2u);
  }
}

// Top "Účty" (folder) > "Pokladna" (folder) > "Hotovost"; "Banka"; then
// top "Číselníky" alone. Names in Windows-1250.
void plantTree(SimControls& p) {
  // Item 1's name is Windows-1250 bytes and must come back as UTF-8 "Účty".
  p.nodes[1] = {"\xDA\xE8ty", 3, {2, 4}};
  p.nodes[2] = {"Pokladna", 5, {3}};
  p.nodes[3] = {"Hotovost", 7, {}};
  p.nodes[4] = {"Banka", 8, {}};
  p.nodes[5] = {"\xC8\xEDseln\xEDky", -1, {}};
  p.roots = {1, 5};
}

// Items are read depth first. The group is the names of the ancestors joined with " > ", the level
// is the depth, `folder` means the item has children, and the image is taken as read, including
// -1.
TEST(StatusTreeRules, TreeItemsDepthFirstWithGroupsLevelsFoldersAndImages) {
  StatusTreeRig r;
  plantTree(r.port);
  auto got = r.reads.treeItems(r.h);
  std::vector<TreeItem> want{
      {1, "Účty", "", 0, true, 3},
      {2, "Pokladna", "Účty", 1, true, 5},
      {3, "Hotovost", "Účty > Pokladna", 2, false, 7},
      {4, "Banka", "Účty", 1, false, 8},
      {5, "Číselníky", "", 0, false, -1},
  };
  EXPECT_EQ(got, want);
  // Every item is expanded before its children are asked for, leaves included, in the same order
  // as the list.
  EXPECT_EQ(r.port.expanded, (std::vector<Word>{1, 2, 3, 4, 5}));
  // One 1024-byte block serves every item, and every tree message is sent with a 500 ms timeout.
  EXPECT_EQ(r.remote.sizes, std::vector<size_t>{1024});
  EXPECT_EQ(r.proc.open, 0);
  for (auto ms : r.port.timeouts) EXPECT_EQ(ms, 500u);
}

TEST(StatusTreeRules, TreeFailuresGiveNoPartialListAndLeaveNoBlock) {
  struct Case {
    const char* what;
    std::function<void(StatusTreeRig&)> set;
    std::string want;
  };
  const Case cases[] = {
      {"an item unread", [](StatusTreeRig& r) { r.port.failItem = 3; }, std::string("error: ") + desk::kTreeItemUnread},
      {"hung", [](StatusTreeRig& r) { r.port.hung = true; }, std::string("error: ") + desk::kTreeItemUnread},
      {"short read", [](StatusTreeRig& r) { r.proc.readShort = 1; },
       std::string("error: ") + desk::kTreeItemIncomplete},
      {"cannot open", [](StatusTreeRig& r) { r.proc.refuse = true; }, "error: cannot read the tree: Access denied."},
  };
  // A fresh rig for each case; after any failure the block is closed.
  for (const auto& c : cases) {
    StatusTreeRig r;
    plantTree(r.port);
    c.set(r);
    EXPECT_EQ(failureText([&] { r.reads.treeItems(r.h); }), c.want) << c.what;
    EXPECT_EQ(r.proc.open, 0) << c.what;
  }
}

TEST(StatusTreeRules, TreeReadsAtMost2000SiblingsOfOneChainAndEmptyTrees) {
  StatusTreeRig r;
  // 2005 roots form one sibling chain, but only 2000 are read.
  for (Word i = 1; i <= 2005; ++i) {
    r.port.nodes[i] = {"n", 0, {}};
    r.port.roots.push_back(i);
  }
  EXPECT_EQ(r.reads.treeItems(r.h).size(), 2000u);
  StatusTreeRig empty;
  // An empty tree gives an empty list and leaves no block open.
  EXPECT_TRUE(empty.reads.treeItems(empty.h).empty());
  EXPECT_EQ(empty.proc.open, 0);
}

}  // namespace
}  // namespace orvik::test
