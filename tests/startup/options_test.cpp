/*
 * Tests command-line parsing, the usage text, the choice of language and the exit codes of
 * runAgent. A table of argument lists is fed to parseOptions with "D" as the default server, and
 * the outcome and the parsed fields are compared. Further tests check that the usage text names
 * every option, that languageOf maps language ids to "cs", "sk" or "en", and that runAgent returns
 * 0 for version and help and 2 for an unknown flag, writing to the matching stream each time.
 */
#include "startup/options.h"

#include <gtest/gtest.h>

#include "startup/startup.h"

namespace orvik {
namespace {

using Outcome = ParsedOptions::Outcome;

// Options take one or two dashes, and their value comes either after "=" or as the next argument.
// Parsing stops at "--" or at the first positional argument, so a later -version is ignored.
// after-update accepts hex (0x10 gives 16), but it refuses text and values too large for int64.
// Three dashes are refused.
TEST(Options, CommandLineForms) {
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    std::string server, exe;
    bool autostart, version;
    std::int64_t afterUpdate;
  } cases[] = {
      {{}, Outcome::kRun, "D", "", true, false, 0},
      {{"-server", "ws://a/ws", "--exe=C:\\P\\Pohoda.exe"}, Outcome::kRun, "ws://a/ws", "C:\\P\\Pohoda.exe", true, false, 0},
      {{"--server=ws://b/ws", "-exe", "x y.exe"}, Outcome::kRun, "ws://b/ws", "x y.exe", true, false, 0},
      {{"-autostart=false", "--version"}, Outcome::kRun, "D", "", false, true, 0},
      {{"--autostart", "-version=0"}, Outcome::kRun, "D", "", true, false, 0},
      {{"-after-update", "4242"}, Outcome::kRun, "D", "", true, false, 4242},
      {{"--after-update=0x10"}, Outcome::kRun, "D", "", true, false, 16},
      {{"-exe", "a.exe", "positional", "-version"}, Outcome::kRun, "D", "a.exe", true, false, 0},
      {{"--", "-version"}, Outcome::kRun, "D", "", true, false, 0},
      {{"-h"}, Outcome::kHelp, "D", "", true, false, 0},
      {{"--help"}, Outcome::kHelp, "D", "", true, false, 0},
      {{"-nope"}, Outcome::kBad, "D", "", true, false, 0},
      {{"-server"}, Outcome::kBad, "D", "", true, false, 0},
      {{"-after-update", "x"}, Outcome::kBad, "D", "", true, false, 0},
      {{"-after-update=99999999999999999999"}, Outcome::kBad, "D", "", true, false, 0},
      {{"-autostart=maybe"}, Outcome::kBad, "D", "", true, false, 0},
      {{"---server=x"}, Outcome::kBad, "D", "", true, false, 0},
  };
  for (auto& c : cases) {
    std::string shown;
    for (auto& a : c.args) shown += a + " ";
    ParsedOptions p = parseOptions(c.args, "D");
    EXPECT_EQ(p.outcome, c.outcome) << shown;
    // Help and refused lines carry no options worth checking, so only kRun cases compare the
    // fields.
    if (c.outcome != Outcome::kRun) continue;
    EXPECT_EQ(p.options.server, c.server) << shown;
    EXPECT_EQ(p.options.exe, c.exe) << shown;
    EXPECT_EQ(p.options.autostart, c.autostart) << shown;
    EXPECT_EQ(p.options.version, c.version) << shown;
    EXPECT_EQ(p.options.afterUpdate, c.afterUpdate) << shown;
  }
}

// Each flag must appear with its type word and help, and the server help must show the default
// passed in.
TEST(Options, UsageNamesEveryOptionWithItsHelp) {
  std::string u = usageText("wss://x/ws");
  for (const char* s : {"-server string", "server WebSocket address (default \"wss://x/ws\")", "-exe string",
                        "-autostart", "(default true)", "-version", "-after-update int"})
    EXPECT_NE(u.find(s), std::string::npos) << s;
}

// 0x0C05 and 0x0405 share the same low byte, so both give "cs". Languages with no mapping, as
// 0x0409 and 0x0407 show, fall back to "en".
TEST(Startup, LanguageFromPrimaryLanguage) {
  EXPECT_EQ(languageOf(0x0405), "cs");
  EXPECT_EQ(languageOf(0x041B), "sk");
  EXPECT_EQ(languageOf(0x0409), "en");
  EXPECT_EQ(languageOf(0x0407), "en");
  EXPECT_EQ(languageOf(0x0C05), "cs");  // any sublanguage of Czech
}

// --version writes the two build strings joined by a space and followed by a newline, and exits 0.
// An unknown flag exits 2 with an error line and the usage on the error stream, and -help exits 0
// with the usage on the same stream.
TEST(Startup, VersionPrintsVersionAndBuildAndBadOptionsExitTwo) {
  std::string out, err;
  StartupIO io{[&](std::string_view s) { out += s; }, [&](std::string_view s) { err += s; }};
  EXPECT_EQ(runAgent({"--version"}, {"abc1234", "20261215031500"}, io, CancelToken()), 0);
  EXPECT_EQ(out, "abc1234 20261215031500\n");
  EXPECT_EQ(runAgent({"-bogus"}, {"abc1234", "20261215031500"}, io, CancelToken()), 2);
  EXPECT_NE(err.find("flag provided but not defined: -bogus"), std::string::npos);
  EXPECT_NE(err.find("Usage of orvik-mcp:"), std::string::npos);
  err.clear();
  EXPECT_EQ(runAgent({"-help"}, {"abc1234", "20261215031500"}, io, CancelToken()), 0);
  EXPECT_NE(err.find("Usage of orvik-mcp:"), std::string::npos);
}

}  // namespace
}  // namespace orvik
