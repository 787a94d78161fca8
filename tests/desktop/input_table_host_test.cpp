// The input, focus and capture entries of the agent's call table, their
// window positions and their answers on a host without a desktop.
#include <gtest/gtest.h>

#include "calls/executor.h"
#include "startup/call_table.h"

namespace orvik {
namespace {

TEST(InputTable, EntriesWithTheirWindowArguments) {
  CallTable t = buildCallTable();
  struct Entry {
    const char* name;
    std::vector<int> win;
    std::vector<std::string> params;
  } entries[] = {
      {"ForegroundWindow", {}, {}},
      {"FocusedWindow", {}, {}},
      {"SetForegroundWindow", {0}, {"word"}},
      {"BringToFront", {0}, {"word"}},
      {"RaiseWindow", {0}, {"word"}},
      {"FocusWindow", {0}, {"word"}},
      {"InputDesktopReady", {}, {}},
      {"SendKeys", {}, {"list of KeybdInput"}},
      {"SendKeysTo", {1}, {"list of KeybdInput", "word"}},
      {"ClickAt", {}, {"int", "int", "int", "int"}},
      {"ClickAtIf", {4}, {"int", "int", "int", "int", "word"}},
      {"WheelAt", {}, {"int", "int", "int"}},
      {"KeyboardLayout", {0}, {"word"}},
      {"LoadKeyboardLayout", {}, {"text"}},
      {"Pause", {}, {"int"}},
      {"WaitCalm", {}, {"set of u32", "int"}},
      {"CaptureOrScreen", {0}, {"word"}},
      {"SystemMetric", {}, {"int"}},
      {"ScreenDPI", {}, {}},
      {"MonitorDPI", {0}, {"word"}},
      {"FocusChain", {}, {}},
  };
  for (const Entry& e : entries) {
    const Action* a = t.find(e.name);
    ASSERT_NE(a, nullptr) << e.name;
    EXPECT_EQ(a->win, e.win) << e.name;
    EXPECT_EQ(a->params, e.params) << e.name;
  }
  EXPECT_EQ(t.find("CaptureOrScreen")->results, std::vector<std::string>{"image"});
  EXPECT_EQ(t.find("FocusedWindow")->results, (std::vector<std::string>{"word", "bool"}));
}

TEST(InputTable, AnswersWithoutADesktop) {
  Executor ex(buildCallTable());
  struct Case {
    const char* call;
    const char* answer;
  } cases[] = {
      {R"({"n":"SendKeys","a":[[]]})",
       R"x({"s":"blocked","m":"no input desktop: the Windows session is disconnected or locked (reconnect RDP or move the session to the console)"})x"},
      {R"({"n":"ClickAt","a":[1,2,0,1]})", nullptr},
      {R"({"n":"CaptureOrScreen","a":[0]})", R"({"s":"error","m":"window has no size"})"},
      {R"({"n":"CaptureOrScreen","a":[12345]})", R"({"s":"error","m":"window has no size"})"},
      {R"({"n":"FocusedWindow"})", R"({"r":[0,false]})"},
      {R"({"n":"FocusChain"})", R"({"r":[0,false,[]]})"},
      {R"({"n":"ScreenDPI"})", R"({"r":[96]})"},
      {R"({"n":"InputDesktopReady"})", R"({"r":[false]})"},
      {R"({"n":"WaitCalm","a":[{"1":true},0]})", R"({"r":[false]})"},
      {R"({"n":"Pause","a":[-1]})", R"({})"},
  };
  for (const Case& c : cases) {
    std::string got = ex.doJSON(c.call, {});
    if (c.answer) EXPECT_EQ(got, c.answer) << c.call;
    else EXPECT_NE(got.find(R"("s":"blocked")"), std::string::npos) << c.call << " " << got;
  }
  // A broken-off batch releases the modifiers; without input that fails
  // quietly and the batch still answers.
  std::string batch = ex.doJSON(R"({"n":"Batch","a":[[{"n":"Nope"},{"n":"Caps"}]]})", {});
  EXPECT_NE(batch.find("unknown action"), std::string::npos) << batch;
}

}  // namespace
}  // namespace orvik
