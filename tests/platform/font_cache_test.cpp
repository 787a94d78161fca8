// The bounded cache of fonts: least recently used out, and a value still in
// use when evicted lives until its user lets go.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/font_cache.h"

namespace orvik::platform {
namespace {

// Counts its own deletion, like a font handle that DeleteObject ends.
struct Counted {
  explicit Counted(int* deleted) : deleted(deleted) {}
  ~Counted() { ++*deleted; }
  int* deleted;
};

TEST(FontCache, EvictsTheLeastRecentlyUsedAndDeletesOnlyUnusedValues) {
  int deleted = 0;
  std::vector<std::string> made;
  LruCache<std::string, std::shared_ptr<Counted>> cache(3);
  auto get = [&](const std::string& k) {
    return cache.get(k, [&](const std::string& key) {
      made.push_back(key);
      return std::make_shared<Counted>(&deleted);
    });
  };
  get("a");
  get("b");
  get("c");
  get("a");  // a is now the most recent: b goes next
  std::shared_ptr<Counted> inUse = get("b");
  EXPECT_EQ(made, (std::vector<std::string>{"a", "b", "c"}));
  get("d");  // c is least recent
  EXPECT_EQ(deleted, 1);
  get("c");  // made again; a goes
  EXPECT_EQ(made, (std::vector<std::string>{"a", "b", "c", "d", "c"}));
  EXPECT_EQ(deleted, 2);
  get("e");  // b goes from the cache, but is still held
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(deleted, 2);
  inUse.reset();
  EXPECT_EQ(deleted, 3);
}

TEST(FontCache, ALoopOfNewKeysStaysWithinTheBound) {
  int deleted = 0;
  LruCache<int, std::shared_ptr<Counted>> cache(64);
  for (int i = 0; i < 10000; ++i) cache.get(i, [&](int) { return std::make_shared<Counted>(&deleted); });
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_EQ(deleted, 10000 - 64);
  // The most recent keys are the ones kept: a hit makes nothing.
  bool madeAgain = false;
  cache.get(9999, [&](int) {
    madeAgain = true;
    return std::make_shared<Counted>(&deleted);
  });
  EXPECT_FALSE(madeAgain);
}

}  // namespace
}  // namespace orvik::platform
