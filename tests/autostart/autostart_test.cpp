// The autostart choice against a registry in memory and a real data folder.
#include "autostart/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "identity/temp_dir.h"
#include "support/log_capture.h"

namespace orvik {
namespace {

using platform::MemoryRegistry;
// A path with spaces and parentheses; kQuoted is that path in double quotes, the data the tests
// expect in the Run entry.
const std::string kExe = "C:\\Program Files (x86)\\Palvendo\\orvik-mcp.exe";
const std::string kQuoted = "\"" + kExe + "\"";

// text makes a non-binary registry value and flag a binary one; the first field is the binary mark
// that run() reads.
MemoryRegistry::Value text(std::string s) { return {false, std::move(s)}; }
MemoryRegistry::Value flag(std::string bytes) { return {true, std::move(bytes)}; }

class AutostartTest : public ::testing::Test {
 protected:
  std::unique_ptr<Autostart> make(const std::string& folder) {
    auto a = std::make_unique<Autostart>(folder);
    a->registry = &reg;
    a->executable = [] { return Result<std::string>(kExe); };
    return a;
  }
  // The Run key's values as name=data, names in lower case.
  std::map<std::string, std::string> run() const {
    std::map<std::string, std::string> out;
    // The "bin:" prefix keeps a binary value apart from a text value holding the same bytes.
    for (auto& [name, v] : reg.values(Autostart::kRunKey)) out[name] = (v.binary ? "bin:" : "") + v.data;
    return out;
  }
  bool marker() const { return std::filesystem::exists(dir.file(Autostart::kMarker)); }
  // Expects exactly one "autostart" message per report; returns "" when nothing was sent, so the
  // caller's comparison fails instead of indexing an empty vector.
  std::string reported(Autostart& a) {
    std::vector<Msg> sent;
    a.report([&](const Msg& m) {
      sent.push_back(m);
      return true;
    });
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return "";
    EXPECT_EQ(sent[0].type, "autostart");
    return sent[0].text;
  }

  testing::TempDir dir;
  MemoryRegistry reg;
  testing_support::LogCapture log;
};

// The entry under the old name counts as on before apply; apply replaces it with the current name
// and kQuoted, leaves the unrelated entry untouched, writes no marker and logs nothing.
TEST_F(AutostartTest, FirstStartWritesTheQuotedPathAndDropsTheOldEntry) {
  reg.put(Autostart::kRunKey, "Orvik agent-mcp", text("\"C:\\old\\agent-mcp.exe\""));
  reg.put(Autostart::kRunKey, "OneDrive", text("C:\\OneDrive.exe /background"));
  auto a = make(dir.str());
  EXPECT_EQ(reported(*a), "on");  // the earlier version's entry starts an agent too
  a->apply();
  EXPECT_EQ(run(), (std::map<std::string, std::string>{{"onedrive", "C:\\OneDrive.exe /background"},
                                                        {"orvik mcp", kQuoted}}));
  EXPECT_FALSE(marker());
  EXPECT_TRUE(a->on());
  EXPECT_EQ(reported(*a), "on");
  EXPECT_TRUE(log.lines().empty());
}

// set(false) writes an empty marker and removes every own entry, including the old-named one put
// back; a fresh Autostart on the same folder reads the marker in apply and writes nothing, and
// set(true) deletes the marker and writes the current entry again.
TEST_F(AutostartTest, TurnedOffStaysOffAtTheNextStart) {
  auto a = make(dir.str());
  a->apply();
  // An entry of the earlier version that came back goes too.
  reg.put(Autostart::kRunKey, "Orvik agent-mcp", text("\"C:\\old\\agent-mcp.exe\""));
  ASSERT_TRUE(a->set(false));
  EXPECT_TRUE(marker());
  EXPECT_EQ(std::filesystem::file_size(dir.file(Autostart::kMarker)), 0u);
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(reported(*a), "off");

  auto next = make(dir.str());
  next->apply();
  EXPECT_TRUE(run().empty());
  EXPECT_FALSE(next->on());

  ASSERT_TRUE(next->set(true));
  EXPECT_FALSE(marker());
  EXPECT_EQ(run(), (std::map<std::string, std::string>{{"orvik mcp", kQuoted}}));
  EXPECT_EQ(reported(*next), "on");
}

// What `on` reads from the Run entries and Windows' own flags for them.
TEST_F(AutostartTest, WindowsDisabledFlagReadsAsOff) {
  // Each case gets a fresh registry so nothing carries over; only a binary flag under an entry's
  // own name turns it off, an empty or text-typed flag leaves it on, and the current name decides
  // when both names are present.
  struct Case {
    const char* what;
    std::vector<const char*> entries;               // text values under Run
    std::vector<std::pair<const char*, MemoryRegistry::Value>> flags;  // under StartupApproved
    bool on;
  } cases[] = {
      {"no entry", {}, {}, false},
      {"entry, no StartupApproved key", {"Orvik MCP"}, {}, true},
      {"disabled", {"Orvik MCP"}, {{"Orvik MCP", flag(std::string("\x03\0\0\0\0\0\0\0\0\0\0\0", 12))}}, false},
      {"disabled, other bits", {"Orvik MCP"}, {{"Orvik MCP", flag("\x07")}}, false},
      {"enabled", {"Orvik MCP"}, {{"Orvik MCP", flag(std::string("\x02\0\0\0", 4))}}, true},
      {"empty flag", {"Orvik MCP"}, {{"Orvik MCP", flag("")}}, true},
      {"flag of another type", {"Orvik MCP"}, {{"Orvik MCP", text("\x03")}}, true},
      {"another entry disabled", {"Orvik MCP"}, {{"OneDrive", flag("\x03")}}, true},
      {"old entry only", {"Orvik agent-mcp"}, {}, true},
      {"old entry only, disabled", {"Orvik agent-mcp"}, {{"Orvik agent-mcp", flag("\x03")}}, false},
      // The current name decides when it is there.
      {"both, old one disabled", {"Orvik MCP", "Orvik agent-mcp"}, {{"Orvik agent-mcp", flag("\x03")}}, true},
      {"both, current one disabled", {"Orvik MCP", "Orvik agent-mcp"}, {{"Orvik MCP", flag("\x01")}}, false},
  };
  for (const auto& c : cases) {
    MemoryRegistry fresh;
    auto a = make(dir.str());
    a->registry = &fresh;
    for (const char* e : c.entries) fresh.put(Autostart::kRunKey, e, text(kQuoted));
    for (const auto& [name, v] : c.flags) fresh.put(Autostart::kApprovedKey, name, v);
    EXPECT_EQ(a->on(), c.on) << c.what;
  }
}

// The flag under StartupApproved makes the report read "off"; set(true) removes only the own flag
// and keeps the other program's.
TEST_F(AutostartTest, TurningOnClearsWindowsDisabledFlag) {
  reg.put(Autostart::kRunKey, "Orvik MCP", text(kQuoted));
  reg.put(Autostart::kApprovedKey, "Orvik MCP", flag(std::string("\x03\0\0\0", 4)));
  reg.put(Autostart::kApprovedKey, "OneDrive", flag(std::string("\x03\0\0\0", 4)));
  auto a = make(dir.str());
  EXPECT_EQ(reported(*a), "off");
  ASSERT_TRUE(a->set(true));
  auto approved = reg.values(Autostart::kApprovedKey);
  EXPECT_EQ(approved.count("orvik mcp"), 0u);
  EXPECT_EQ(approved.count("onedrive"), 1u);
  EXPECT_EQ(reported(*a), "on");
}

// Reading and reporting change nothing, whatever the registry holds: a start
// with the "autostart" option false calls nothing else.
TEST_F(AutostartTest, ReadingChangesNothing) {
  // With every write failing, on and report still succeed and the registry and folder stay as they
  // were, so reading issues no writes.
  reg.put(Autostart::kRunKey, "Orvik agent-mcp", text("\"C:\\old\\agent-mcp.exe\""));
  reg.put(Autostart::kApprovedKey, "Orvik agent-mcp", flag("\x03"));
  for (const char* op : {"create", "set", "remove"}) reg.failOn(op);
  auto a = make(dir.str());
  EXPECT_FALSE(a->on());
  EXPECT_EQ(reported(*a), "off");
  EXPECT_EQ(run(), (std::map<std::string, std::string>{{"orvik agent-mcp", "\"C:\\old\\agent-mcp.exe\""}}));
  EXPECT_EQ(reg.values(Autostart::kApprovedKey).size(), 1u);
  EXPECT_FALSE(marker());
}

// Each step leaves the marker as the record of the last choice, whatever the registry did: set
// returns failure, and a later apply carries the choice out.
TEST_F(AutostartTest, RegistryFailuresKeepTheUsersChoiceForTheNextStart) {
  auto a = make(dir.str());
  reg.failOn("create", Autostart::kRunKey);
  a->apply();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("autostart: create registry"), std::string::npos) << log.lines()[0];
  EXPECT_TRUE(run().empty());

  // Off from the window while the registry fails: the marker keeps the
  // choice, and the next start carries it out.
  reg.clearFailures();
  a->apply();
  reg.failOn("remove", Autostart::kRunKey);
  EXPECT_FALSE(a->set(false));
  EXPECT_TRUE(marker());
  EXPECT_EQ(run().size(), 1u);
  reg.clearFailures();
  make(dir.str())->apply();
  EXPECT_TRUE(run().empty());

  // On while the registry fails: the marker stays.
  reg.failOn("set", Autostart::kRunKey);
  EXPECT_FALSE(a->set(true));
  EXPECT_TRUE(marker());
  // Windows' flag that cannot be cleared fails the change too.
  reg.clearFailures();
  reg.put(Autostart::kApprovedKey, "Orvik MCP", flag("\x03"));
  reg.failOn("remove", Autostart::kApprovedKey);
  EXPECT_FALSE(a->set(true));
  EXPECT_TRUE(marker());
}

TEST_F(AutostartTest, MarkerThatCannotBeRemovedTurnsTheRegistryBackOff) {
  // A folder in the marker's place: there, but no file to delete.
  std::filesystem::create_directories(dir.file(Autostart::kMarker) + "/inside");
  auto a = make(dir.str());
  reg.put(Autostart::kRunKey, "Orvik agent-mcp", text("\"C:\\old\\agent-mcp.exe\""));
  auto st = a->set(true);
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().not_exist);
  EXPECT_TRUE(run().empty());
  EXPECT_FALSE(a->on());
}

TEST_F(AutostartTest, MarkerThatCannotBeWrittenChangesNothing) {
  // The folder does not exist, so the marker cannot be written; set(false) fails and the entry
  // written by apply stays.
  auto a = make(dir.file("missing-folder"));
  a->apply();
  ASSERT_FALSE(a->set(false));
  EXPECT_EQ(run(), (std::map<std::string, std::string>{{"orvik mcp", kQuoted}}));
}

TEST_F(AutostartTest, UnknownExecutableWritesNoEntry) {
  auto a = make(dir.str());
  // When the executable cannot be resolved, set(true) fails, writes no entry and still removes the
  // old-named one.
  a->executable = [] { return Result<std::string>(Error("resolve: gone")); };
  reg.put(Autostart::kRunKey, "Orvik agent-mcp", text("x"));
  EXPECT_FALSE(a->set(true));
  EXPECT_TRUE(run().empty());
  EXPECT_FALSE(a->on());
}

}  // namespace
}  // namespace orvik
