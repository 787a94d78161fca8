// AccTree as the server calls it: the entry, its guarded window and the
// query record as it comes on the wire.
#include <gtest/gtest.h>

#include "calls/executor.h"
#include "startup/call_table.h"

namespace orvik {
namespace {

TEST(AccTreeTable, TakesTheQueryFromTheWire) {
  CallTable t = buildCallTable();
  ASSERT_NE(t.find("AccTree"), nullptr);
  EXPECT_EQ(t.find("AccTree")->win, std::vector<int>{0});
  Executor ex(std::move(t));
  // No window of the host has an accessible object: the query was decoded
  // whole and the error is the answer's.
  std::string a = ex.doJSON(
      R"({"n":"AccTree","a":[26,{"Path":[1,0],"Depth":2,"Limit":10,"VisibleOnly":true,"Leaf":[33]}]})", {});
  EXPECT_NE(a.find("no accessible object for window 0x1a (0x80004001)"), std::string::npos) << a;
  std::string bad = ex.doJSON(R"({"n":"AccTree","a":[26,{"Path":"1","Depth":2}]})", {});
  EXPECT_EQ(bad.find("no accessible object"), std::string::npos) << bad;
  EXPECT_NE(bad.find("Path"), std::string::npos) << bad;
}

}  // namespace
}  // namespace orvik
