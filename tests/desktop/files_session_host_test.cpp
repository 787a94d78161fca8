// A file swapped for a link after the guard has judged it, through the
// dispatcher and the real guard: the operation judges the file it opened.
// Linux renames a link itself (Wine would move its target), so the swap is
// made here with real links.
#include <gtest/gtest.h>

#include <filesystem>

#include "calls/dispatch.h"
#include "desktop/file_calls.h"
#include "desktop/guarded_files.h"
#include "file_fixture.h"
#include "policy/guard.h"

namespace orvik::desk {
namespace {

TEST(FilesSessionHost, AFileSwappedForALinkAfterTheCheckIsRefused) {
  testing::Scratch s;
  std::string report = s.put("in/report.txt", "report");
  s.put("out/secret.txt", "SECRET");
  std::filesystem::create_symlink(s.str("out/secret.txt"), s.str("in/swap.lnk"));
  policy::Guard guard(s.str("in/work"));
  guard.approve(s.str("in/Pohoda.exe"));
  ScopedFileBounds bounds(guardedFiles(guard));
  FileCalls calls;
  CallTable table;
  addFileOperations(table, calls);
  std::string call = R"({"n":"ReadFile","a":[")" + report + R"("]})";

  CallGuard plain = [&](const GuardQuery& q) { return guard.check(q); };
  EXPECT_EQ(encodeReply(Dispatcher(table).dispatchJSON(call, plain)), R"({"r":["cmVwb3J0",""]})");

  CallGuard swapping = [&](const GuardQuery& q) {
    auto refusal = guard.check(q);
    // The guard has judged the plain file; a link leading out takes its place.
    std::filesystem::rename(s.str("in/swap.lnk"), report);
    return refusal;
  };
  EXPECT_EQ(encodeReply(Dispatcher(table).dispatchJSON(call, swapping)),
            R"({"r":[null,"policy: ReadFile: )" + report + R"( is outside the program's folders"]})");
}

}  // namespace
}  // namespace orvik::desk
