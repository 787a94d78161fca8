/*
 * Checks the update record on disk. stateText writes it as JSON indented by two spaces with
 * capitalised keys, and parseState reads that text back. loadState turns anything it cannot read
 * into an empty record. saveState writes through a temporary file that is gone afterwards. The
 * tests build the file name with statePath from a folder and a program name, and plant raw file
 * contents with the fixture's spill.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "identity/temp_dir.h"
#include "update/update_state.h"
#include "update/updater_fixture.h"

namespace orvik::update {
namespace {

TEST(UpdateState, WrittenIndentedByTwoWithTheRecordsKeysAndReadBack) {
  UpdateState s;
  s.from = 20261201120000;
  s.to = 20261215080000;
  s.prev = "C:\\Users\\u\\orvik-mcp.exe.prev";
  s.exe = "C:\\Users\\u\\orvik-mcp.exe";
  s.starts = 2;
  s.skip = {20261101000000, 20261110000000};
  s.lastError = "swap: rename \"x\"";
  // Backslashes and quotes in Prev, Exe and LastError come out escaped, and Skip is written one
  // build per line, indented by four spaces.
  EXPECT_EQ(stateText(s),
            "{\n"
            "  \"From\": 20261201120000,\n"
            "  \"To\": 20261215080000,\n"
            "  \"Prev\": \"C:\\\\Users\\\\u\\\\orvik-mcp.exe.prev\",\n"
            "  \"Exe\": \"C:\\\\Users\\\\u\\\\orvik-mcp.exe\",\n"
            "  \"Starts\": 2,\n"
            "  \"Skip\": [\n"
            "    20261101000000,\n"
            "    20261110000000\n"
            "  ],\n"
            "  \"LastError\": \"swap: rename \\\"x\\\"\"\n"
            "}\n");
  // The round trip must reproduce the exact text, so parseState keeps every field that stateText
  // writes.
  auto back = parseState(stateText(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(stateText(*back), stateText(s));
  // An empty skip list is written as null, not as an empty array.
  EXPECT_NE(stateText(UpdateState{}).find("\"Skip\": null"), std::string::npos);
}

TEST(UpdateState, WhatCannotBeReadCountsAsNoState) {
  orvik::testing::TempDir dir;
  std::string path = statePath(dir.str(), "orvik-mcp");
  EXPECT_EQ(std::filesystem::path(path).filename(), "update-orvik-mcp.json");
  // Each text is rejected as a whole: empty text, an array, a string where a number belongs, a
  // truncated object, and a fractional build in Skip. Each leaves To at zero and Skip empty rather
  // than half-read.
  for (const char* text : {"", "[]", "{\"To\": \"soon\"}", "{\"To\": 1", "{\"Skip\": [1.5]}"}) {
    fixture::spill(path, text);
    UpdateState s = loadState(path);
    EXPECT_EQ(s.to, 0) << text;
    EXPECT_TRUE(s.skip.empty()) << text;
  }
  // A missing file also loads as the zero record.
  std::filesystem::remove(path);
  EXPECT_EQ(loadState(path).from, 0);
  // Keys in another case, unknown keys and a null Skip are read.
  fixture::spill(path, "{\"to\": 5, \"STARTS\": 2, \"Skip\": null, \"Other\": {}}");
  // Both reads come from the same file, so a lowercase to and an uppercase STARTS are matched to
  // their keys.
  EXPECT_EQ(loadState(path).to, 5);
  EXPECT_EQ(loadState(path).starts, 2);
}

TEST(UpdateState, SavedThroughAnOwnerOnlyTemporaryThatIsGoneAfter) {
  orvik::testing::TempDir dir;
  std::string path = statePath(dir.str(), "orvik-mcp");
  // An unreadable file already at the path is replaced, not merged.
  fixture::spill(path, "old");
  UpdateState s;
  s.to = 7;
  ASSERT_TRUE(saveState(path, s));
  EXPECT_EQ(loadState(path).to, 7);
  // A successful save leaves no .tmp file beside the state file.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
#ifndef _WIN32
  // The temporary is created owner-only and carries that mode over.
  auto perms = std::filesystem::status(path).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  // A folder that does not exist: an error, and no state anywhere.
  EXPECT_FALSE(saveState(dir.file("none/update-orvik-mcp.json"), s));
}

}  // namespace
}  // namespace orvik::update
