// Glob over a folder that holds a link back to itself: the walk enters no
// link, and a pattern that would reach too deep, look at too many entries,
// take too long or be cancelled ends with an error instead of holding the
// executor.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/file_calls.h"
#include "file_fixture.h"
#include "support/test_values.h"

namespace orvik::desk {
namespace {

using testing::HookedFiles;
using testing::Scratch;

// Time that moves on by `step` each time it is read.
class SteppingClock final : public platform::Clock {
 public:
  std::int64_t step = 0;
  std::int64_t nowNs() override { return now_ += step; }
  bool sleep(std::chrono::nanoseconds, const CancelToken&) override { return false; }

 private:
  std::int64_t now_ = 1;
};

class GlobBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    s.put("in/loop/Pohoda.exe", "x");
    s.put("in/loop/sub/Pohoda.exe", "x");
    // Followed, in/loop/again/again/... would list in/loop again at every level.
    std::filesystem::create_directory_symlink(".", s.str("in/loop/again"));
    hooked.onOpen = [this](const std::string&) { ++opens; };
  }

  // A path under in/loop as Glob answers it.
  std::string inLoop(const std::string& rest) const { return winpath::join(winpath::join(s.str("in"), "loop"), rest); }
  std::string repeat(const std::string& element, int n) const {
    std::string out;
    for (int i = 0; i < n; ++i) out += element + "\\";
    return out;
  }

  Scratch s;
  FileBounds bounds = s.bounds();
  HookedFiles hooked;
  SteppingClock clock;
  FileCalls calls{hooked, bounds, clock};
  int opens = 0;
};

TEST_F(GlobBounds, ALinkLoopIsNotEnteredAndDepthIsBounded) {
  const std::string deeper = "Glob: the pattern reaches deeper than 8 folders";
  struct Case {
    std::string pattern;
    std::vector<std::string> want;
    std::string error;
    int mostOpens;
  } cases[] = {
      {winpath::join(s.str("in"), "*\\Pohoda.exe"), {inLoop("Pohoda.exe")}, "", 2},
      // in\loop\again\Pohoda.exe is the same file, reached through the link.
      {inLoop("*\\Pohoda.exe"), {inLoop("sub\\Pohoda.exe")}, "", 2},
      // A link named in the pattern itself is the caller's choice.
      {inLoop("again\\*.EXE"), {inLoop("again\\Pohoda.exe")}, "", 1},
      // Eight wildcard folders deep: through the link this found again\...\Pohoda.exe.
      {inLoop(repeat("*", 8) + "Pohoda.exe"), {}, "", 2},
      {inLoop(repeat("*", 9) + "Pohoda.exe"), {}, deeper, 0},
      // Named folders below a wildcard are reached by listing too.
      {inLoop("*\\" + repeat("sub", 8) + "Pohoda.exe"), {}, deeper, 0},
      {inLoop("s?b\\" + repeat("sub", 7) + "Pohoda.exe"), {}, "", 2},
  };
  for (const auto& c : cases) {
    opens = 0;
    auto [paths, err] = calls.glob(c.pattern);
    EXPECT_EQ(paths, c.want) << c.pattern;
    EXPECT_EQ(msg(err), c.error) << c.pattern;
    EXPECT_LE(opens, c.mostOpens) << c.pattern;
  }
}

TEST_F(GlobBounds, EntriesLookedAtAreBounded) {
  // Made-up entries: real ones would take long to create under Wine.
  for (size_t total : {kGlobEntryLimit, kGlobEntryLimit + 1}) {
    hooked.onEntries = [total](std::vector<platform::HandleFacts>& e) {
      platform::HandleFacts f;
      f.name = "crowd.txt";
      f.regular = true;
      e.resize(total, f);
    };
    auto [paths, err] = calls.glob(inLoop("*.exe"));
    if (total == kGlobEntryLimit) {
      EXPECT_EQ(paths, std::vector<std::string>{inLoop("Pohoda.exe")});
      EXPECT_FALSE(err) << msg(err);
    } else {
      EXPECT_TRUE(paths.empty());
      EXPECT_EQ(msg(err), "Glob: the pattern reaches more than 100000 entries");
    }
  }
}

TEST_F(GlobBounds, AWalkThatTakesTooLongEnds) {
  std::string pattern = winpath::join(s.str("in"), "*\\*\\Pohoda.exe");
  EXPECT_EQ(std::get<0>(calls.glob(pattern)), std::vector<std::string>{inLoop("sub\\Pohoda.exe")});
  // A second passes at each look at the clock: the walk is over its time
  // before it has listed the folders below in\loop.
  clock.step = 1000000000;
  opens = 0;
  auto [paths, err] = calls.glob(pattern);
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(msg(err), "Glob: the pattern takes more than 3 seconds to list");
  EXPECT_EQ(opens, 2);
}

TEST_F(GlobBounds, ACancelledWalkEnds) {
  CancelToken stop;
  calls.stopWith(stop);
  std::string pattern = winpath::join(s.str("in"), "*\\*\\Pohoda.exe");
  EXPECT_EQ(std::get<0>(calls.glob(pattern)), std::vector<std::string>{inLoop("sub\\Pohoda.exe")});
  opens = 0;
  hooked.onEntries = [&stop](std::vector<platform::HandleFacts>&) { stop.cancel(); };
  auto [paths, err] = calls.glob(pattern);
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(msg(err), "Glob: cancelled");
  EXPECT_EQ(opens, 1);
}

}  // namespace
}  // namespace orvik::desk
