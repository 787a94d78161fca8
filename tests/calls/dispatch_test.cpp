/*
 * Drives Dispatcher through a CallTable of counting fake actions over a fake desktop: failure
 * statuses and messages, where a guard's refusal lands, batches, window chains, table entries
 * derived from function types, and malformed JSON. The guard is asked before an action runs, and
 * runs_ counts the actions that did run, so a test can show that a refused call never reached its
 * function.
 */
#include "calls/dispatch.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>

#include "base/base64.h"
#include "base/log.h"
#include "calls/desktop.h"
#include "calls/failure.h"
#include "calls/png.h"

namespace orvik {
namespace {

WinInfo bare(Win h) {
  WinInfo w;
  w.h = h;
  return w;
}

// A few windows: 10 is a control of the chosen program (pid 1) inside 20,
// inside 30 which belongs to another process (pid 2). 40 is an MFC window.
struct FakeDesktop {
  std::map<Word, WinInfo> windows;
  std::vector<std::vector<KeybdInput>> keysSent;
  Win focus;
  bool hasFocus = false;

  FakeDesktop() {
    auto add = [&](Word h, const char* cls, Word parent, std::uint32_t pid) {
      WinInfo w;
      w.h = Win(h);
      w.className = cls;
      w.parent = Win(parent);
      w.pid = pid;
      windows[h] = w;
    };
    add(10, "Edit", 20, 1);
    add(20, "#32770", 30, 1);
    add(30, "Shell_TrayWnd", 0, 2);
    add(40, "Afx:00400000:8", 0, 1);
  }

  // The hooks capture this and read the fake's maps live; fake_ is declared before desk_ in the
  // fixture, so it is built first and outlives it.
  Desktop make() {
    Desktop d;
    d.className = [this](Win h) { return windows.count(h.h) ? windows[h.h].className : std::string(); };
    d.windowStyle = [](Win) { return 0u; };
    d.info = [this](Win h) { return windows.count(h.h) ? windows[h.h] : bare(h); };
    d.quickText = [](Win h) { return QuickText{"text of " + std::to_string(h.h), true, true}; };
    // The point's x is taken as the window handle, so PointChain with [10, 0] starts at window 10.
    d.windowAtPoint = [](std::int32_t x, std::int32_t) { return Win(static_cast<Word>(x)); };
    d.focusedWindow = [this] { return std::pair<Win, bool>(focus, hasFocus); };
    d.sendKeys = [this](const std::vector<KeybdInput>& k) { keysSent.push_back(k); };
    return d;
  }
};

class CallsDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.add("Info", [this](Win h) {
      ++runs_["Info"];
      return fake_.windows.count(h.h) ? fake_.windows[h.h] : bare(h);
    });
    t_.add("Post", [this](Win, std::uint32_t, Word, Word) {
      ++runs_["Post"];
      return true;
    });
    t_.add("SendTimeout", [this](Win, std::uint32_t, Word, Word, std::uint32_t) {
      ++runs_["SendTimeout"];
      return std::tuple<Word, bool>(1, true);
    });
    t_.add("ReadFile", [this](const std::string& path) {
      ++runs_["ReadFile"];
      if (path == "missing") return std::tuple<Bytes, ErrorValue>(Bytes(), Error("missing: not found", true));
      return std::tuple<Bytes, ErrorValue>(Bytes("data"), std::nullopt);
    });
    // Count answers with its own run total, so a reply tells how many times it has run so far in
    // the test.
    t_.add("Count", [this] {
      ++runs_["Count"];
      return runs_["Count"];
    });
    t_.add("SendKeys", [this](const std::vector<KeybdInput>& keys) {
      ++runs_["SendKeys"];
      fake_.keysSent.push_back(keys);
    });
    t_.add("Size", [](const Image& im) { return std::tuple<std::int32_t, std::int32_t, bool>(im.width, im.height, im.empty()); });
    // Boom throws an ordinary exception, which becomes an error reply and one log line; Blocked
    // breaks off with the blocked status and is not logged.
    t_.add("Boom", []() -> bool { throw std::runtime_error("index 7 out of range"); });
    t_.add("Blocked", []() -> bool { breakOff(kStatusBlocked, "the input desktop is not available"); });
    // Three by three with no pixels cannot be encoded as PNG, so the reply is an error naming the
    // result.
    t_.add("BadPicture", [] {
      Image im;
      im.width = 3;
      im.height = 3;
      return im;
    });
    t_.add("PointChain", pointChain, kChain);
    t_.add("FocusChain", focusChain, kChain | kText);
  }

  Reply call(std::string_view json, const CallGuard& guard = {}) {
    // Each call builds a fresh Dispatcher over t_; an empty guard runs calls without policy
    // checks.
    Dispatcher d(t_);
    return d.dispatchJSON(json, guard);
  }

  // Refuses windows of processes other than 1, and every call named in `refuse`.
  CallGuard guard(std::vector<std::string> refuse = {}) {
    // Each query name goes into asked_ before the decision, so a test can count guard visits.
    return [this, refuse](const GuardQuery& q) -> std::optional<std::string> {
      asked_.push_back(q.name);
      for (auto& r : refuse)
        if (q.name == r) return q.name + ": not for you";
      // Every window argument must be a known window of pid 1; window 30 (pid 2) and unknown
      // handles are refused.
      for (Word h : q.windows()) {
        auto it = fake_.windows.find(h);
        if (it == fake_.windows.end() || it->second.pid != 1) return q.name + ": the window is not the chosen program's";
      }
      return std::nullopt;
    };
  }

  FakeDesktop fake_;
  ScopedDesktop desk_{fake_.make()};
  CallTable t_;
  std::map<std::string, int> runs_;
  std::vector<std::string> asked_;
};

TEST_F(CallsDispatch, FailureRows) {
  // Rows cover an unknown name, wrong argument counts and types, messages barred before the guard
  // is asked (printed in hex, 274 as 0x0112 and 74565 as 0x12345; SendTimeout 513 to window 40 is
  // barred though Post 513 to it is allowed), the guard refusing window 30, a blocked break-off,
  // an exception, an unencodable result, malformed Batch arguments and malformed calls.
  struct Case {
    const char* call;
    const char* status;
    const char* msg;
  } cases[] = {
      {R"({"n":"Nope"})", "error", "unknown action \"Nope\""},
      {R"({"n":"Info","a":[10,11]})", "error", "Info takes 1 arguments, got 2"},
      {R"({"n":"Info"})", "error", "Info takes 1 arguments, got 0"},
      {R"({"n":"Info","a":["x"]})", "error", "Info argument 1: want word, got a string"},
      {R"({"n":"Post","a":[10,274,61536,0]})", "refused", "policy: message 0x0112 is not allowed"},
      {R"({"n":"Post","a":[10,512,0,0]})", "refused", "policy: message 0x0200 is not allowed"},
      {R"({"n":"SendTimeout","a":[40,513,0,0,100]})", "refused", "policy: message 0x0201 is not allowed"},
      {R"({"n":"Post","a":[10,12,0,0]})", "refused", "policy: message 0x000C is not allowed"},
      {R"({"n":"Post","a":[10,74565,0,0]})", "refused", "policy: message 0x12345 is not allowed"},
      {R"({"n":"Info","a":[30]})", "refused", "policy: Info: the window is not the chosen program's"},
      {R"({"n":"Blocked"})", "blocked", "the input desktop is not available"},
      {R"({"n":"Boom"})", "error", "index 7 out of range"},
      {R"({"n":"BadPicture"})", "error", "BadPicture result: png: 0 bytes of pixels for 3x3"},
      {R"({"n":"Batch","a":[1]})", "error", "Batch takes a list of calls"},
      {R"({"n":"Batch","a":[[1]]})", "error", "Batch takes a list of calls"},
      {R"({"n":"Batch","a":[[],[]]})", "error", "Batch takes a list of calls"},
      {R"({"n":5})", "error", "bad call: the name \"n\" is a number, not a string"},
      {R"([1])", "error", "bad call: want a call object, got a list"},
  };
  std::vector<std::string> logged;
  // The sink collects log lines so the test can show that only Boom's fault was logged.
  log::setSink([&](std::string_view line) { logged.emplace_back(line); });
  for (auto& c : cases) {
    Reply r = call(c.call, guard());
    EXPECT_EQ(r.status, c.status) << c.call;
    EXPECT_EQ(r.msg, c.msg) << c.call;
    EXPECT_TRUE(r.results.empty()) << c.call;
  }
  log::setSink(nullptr);
  // Nothing refused ran; the unplanned fault was logged with where it happened.
  EXPECT_EQ(runs_["Post"], 0);
  EXPECT_EQ(runs_["SendTimeout"], 0);
  EXPECT_EQ(runs_["Info"], 0);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("Boom: index 7 out of range\n"), std::string::npos);
}

TEST_F(CallsDispatch, AllowedMessagesReachTheGuard) {
  // Each of these passes the message policy, is asked of the guard exactly once, and succeeds with
  // an empty status.
  for (const char* c : {R"({"n":"Post","a":[10,274,61472,0]})",   // WM_SYSCOMMAND SC_MINIMIZE
                        R"({"n":"Post","a":[40,513,1,0]})",       // WM_LBUTTONDOWN to an Afx window
                        R"({"n":"Post","a":[10,16,0,0]})",        // WM_CLOSE
                        R"({"n":"SendTimeout","a":[10,240,0,0,100]})"}) {
    asked_.clear();
    Reply r = call(c, guard());
    EXPECT_EQ(r.status, "") << c << " " << r.msg;
    ASSERT_EQ(asked_.size(), 1u) << c;
  }
  EXPECT_EQ(runs_["Post"], 3);
  EXPECT_EQ(encodeReply(call(R"({"n":"SendTimeout","a":[10,240,0,0,100]})")), R"({"r":[1,true]})");
}

TEST_F(CallsDispatch, RefusalsOfOperationsWithAnErrorResult) {
  // ReadFile's last result is an error, so a refusal becomes an ordinary reply: null data, the
  // policy message in the error slot, empty status, and ReadFile never runs.
  Reply r = call(R"({"n":"ReadFile","a":["C:\\Windows\\win.ini"]})", guard({"ReadFile"}));
  EXPECT_EQ(r.status, "");
  EXPECT_EQ(r.msg, "");
  ASSERT_EQ(r.results.size(), 2u);
  EXPECT_EQ(r.results[0], "null");
  EXPECT_EQ(r.results[1], "\"policy: ReadFile: not for you\"");
  EXPECT_EQ(runs_["ReadFile"], 0);

  // Info has no error result, so the same kind of refusal sets the refused status instead.
  r = call(R"({"n":"Info","a":[10]})", guard({"Info"}));
  EXPECT_EQ(r.status, "refused");
  EXPECT_EQ(r.msg, "policy: Info: not for you");

  // The guard sees typed arguments.
  std::string seen;
  CallGuard peek = [&](const GuardQuery& q) -> std::optional<std::string> {
    // The guard gets the first argument already decoded as a string.
    if (auto p = q.arg<std::string>(0)) seen = *p;
    return std::nullopt;
  };
  r = call(R"({"n":"ReadFile","a":["missing"]})", peek);
  EXPECT_EQ(seen, "missing");
  EXPECT_EQ(encodeReply(r), R"({"r":[null,"\u0000not exist\u0000missing: not found"]})");
}

TEST_F(CallsDispatch, PicturesReachTheOperationAsRGBA) {
  Image src = Image::blank(4, 2);
  std::string b64 = base64Encode(*encodePNG(src));
  // A base64 PNG argument arrives as a decoded Image, so Size sees 4 by 2 and not empty; null and
  // "" both arrive as an empty Image.
  EXPECT_EQ(encodeReply(call(R"({"n":"Size","a":[")" + b64 + R"("]})")), R"({"r":[4,2,false]})");
  EXPECT_EQ(encodeReply(call(R"({"n":"Size","a":[null]})")), R"({"r":[0,0,true]})");
  EXPECT_EQ(encodeReply(call(R"({"n":"Size","a":[""]})")), R"({"r":[0,0,true]})");
  Reply bad = call(R"({"n":"Size","a":["AAAA"]})");
  EXPECT_EQ(bad.status, "error");
  EXPECT_EQ(bad.msg.rfind("Size argument 1: png:", 0), 0u) << bad.msg;
}

TEST_F(CallsDispatch, BatchStopsAtTheFirstFailureAndReleasesModifiers) {
  // Window 30 is refused, so the batch stops there: the third Count never runs, the refusal is the
  // last entry, and the outer call still succeeds with one result holding the list.
  Reply r = call(R"({"n":"Batch","a":[[{"n":"Count"},{"n":"Info","a":[30]},{"n":"Count"}]]})", guard());
  EXPECT_EQ(r.status, "");
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(r.results[0],
            R"([{"r":[1]},{"s":"refused","m":"policy: Info: the window is not the chosen program's"}])");
  EXPECT_EQ(runs_["Count"], 1);
  ASSERT_EQ(fake_.keysSent.size(), 1u);
  // After the stop, one SendKeys goes out with 0x10, 0x11 and 0x12, each with flags 2.
  EXPECT_EQ(fake_.keysSent[0], (std::vector<KeybdInput>{{0x10, 0, 2}, {0x11, 0, 2}, {0x12, 0, 2}}));

  // A last call that fails leaves nothing to release.
  fake_.keysSent.clear();
  r = call(R"({"n":"Batch","a":[[{"n":"Count"},{"n":"ReadFile","a":["missing"]}]]})", guard());
  EXPECT_EQ(r.results[0], R"([{"r":[2]},{"r":[null,"\u0000not exist\u0000missing: not found"]}])");
  EXPECT_TRUE(fake_.keysSent.empty());

  // A failed error result stops the batch too.
  r = call(R"({"n":"Batch","a":[[{"n":"ReadFile","a":["missing"]},{"n":"Count"}]]})", guard());
  // ReadFile failing first keeps Count at 2 and still sends one release.
  EXPECT_EQ(runs_["Count"], 2);
  EXPECT_EQ(fake_.keysSent.size(), 1u);

  // A batch inside a batch answers for that entry only, and counts as a failure.
  r = call(R"({"n":"Batch","a":[[{"n":"Count"},{"n":"Batch","a":[[{"n":"Count"}]]},{"n":"Count"}]]})");
  // No guard here; Count ran before the nested batch but not after it, taking the total from 2 to
  // 3.
  EXPECT_EQ(r.results[0], R"([{"r":[3]},{"s":"error","m":"a batch inside a batch"}])");
  EXPECT_EQ(runs_["Count"], 3);

  // All good: every reply, nothing released.
  fake_.keysSent.clear();
  r = call(R"({"n":"Batch","a":[[{"n":"Count"},{"n":"ReadFile","a":["x"]}]]})");
  // "ZGF0YQ==" is base64 for data, and the empty string is ReadFile's absent error, which is not a
  // failure.
  EXPECT_EQ(r.results[0], R"([{"r":[4]},{"r":["ZGF0YQ==",""]}])");
  EXPECT_TRUE(fake_.keysSent.empty());
  EXPECT_EQ(call(R"({"n":"Batch","a":[[]]})").results[0], "[]");
}

TEST_F(CallsDispatch, ChainsEndAtTheFirstRefusedWindow) {
  // 10 -> 20 -> 30, and 30 belongs to another process.
  Reply r = call(R"({"n":"PointChain","a":[10,0]})", guard());
  // Results are the window at the point and its chain; the guard refuses 30, so the chain holds
  // only 10 and 20.
  ASSERT_EQ(r.status, "") << r.msg;
  ASSERT_EQ(r.results.size(), 2u);
  EXPECT_EQ(r.results[0], "10");
  auto chain = decodeValue<std::vector<WinInfo>>(r.results[1]);
  ASSERT_TRUE(chain.has_value());
  ASSERT_EQ(chain->size(), 2u);
  EXPECT_EQ((*chain)[0].h, Win(10));
  EXPECT_EQ((*chain)[1].h, Win(20));
  EXPECT_EQ((*chain)[0].text, "");  // PointChain reads no text

  // Without a guard the whole chain comes back.
  r = call(R"({"n":"PointChain","a":[10,0]})");
  EXPECT_EQ(decodeValue<std::vector<WinInfo>>(r.results[1])->size(), 3u);

  // The focus chain reads the first window's text when ControlText is allowed.
  fake_.focus = Win(10);
  fake_.hasFocus = true;
  r = call(R"({"n":"FocusChain"})", guard());
  // FocusChain's results are the focused window, whether there is one, and the chain, so the chain
  // is at index 2.
  chain = decodeValue<std::vector<WinInfo>>(r.results[2]);
  ASSERT_EQ(chain->size(), 2u);
  EXPECT_EQ((*chain)[0].text, "text of 10");
  EXPECT_TRUE((*chain)[0].textOK);
  // With ControlText refused the chain is still built, but the first window's text stays unread
  // and textOK false.
  r = call(R"({"n":"FocusChain"})", guard({"ControlText"}));
  chain = decodeValue<std::vector<WinInfo>>(r.results[2]);
  ASSERT_EQ(chain->size(), 2u);
  EXPECT_EQ((*chain)[0].text, "");
  EXPECT_FALSE((*chain)[0].textOK);

  fake_.hasFocus = false;
  EXPECT_EQ(encodeReply(call(R"({"n":"FocusChain"})", guard())), R"({"r":[0,false,[]]})");
}

TEST_F(CallsDispatch, ChainsAreAtMostEightLong) {
  // Windows 100 to 119 each have the next as parent, all of pid 1, so only the length cap ends the
  // chain, at 100 through 107.
  for (Word h = 100; h < 120; ++h) {
    WinInfo w;
    w.h = Win(h);
    w.parent = Win(h + 1);
    w.pid = 1;
    fake_.windows[h] = w;
  }
  auto chain = decodeValue<std::vector<WinInfo>>(call(R"({"n":"PointChain","a":[100,0]})").results[1]);
  ASSERT_EQ(chain->size(), 8u);
  EXPECT_EQ(chain->back().h, Win(107));
}

TEST_F(CallsDispatch, TableEntriesComeFromTheTypes) {
  const Action* a = t_.find("SendTimeout");
  ASSERT_NE(a, nullptr);
  // Parameter names come from the function's types: Win is word, std::uint32_t is u32, and Word is
  // u64 or u32 by its width.
  EXPECT_EQ(a->params, (std::vector<std::string>{"word", "u32", sizeof(Word) == 8 ? "u64" : "u32",
                                                 sizeof(Word) == 8 ? "u64" : "u32", "u32"}));
  EXPECT_EQ(a->win, (std::vector<int>{0}));
  EXPECT_FALSE(a->errorLast);
  EXPECT_TRUE(t_.find("ReadFile")->errorLast);
  EXPECT_TRUE(t_.find("FocusChain")->chain && t_.find("FocusChain")->text);

  std::vector<std::any> args{std::string("x"), Win(5)};
  Action two;
  two.win = {1, 0, 7};
  // argWindows reads the listed positions in order: 1 holds Win(5), 0 holds a string and is
  // skipped, 7 is past the end and skipped.
  EXPECT_EQ(argWindows(two, args), (std::vector<Word>{5}));

  Dispatcher d(t_);
  // A result counts as failed when its last value is a nonempty string or not a string at all; an
  // empty string is no error, and Info has no error slot.
  EXPECT_TRUE(d.failedResult("ReadFile", {"null", "\"boom\""}));
  EXPECT_TRUE(d.failedResult("ReadFile", {"null", "5"}));
  EXPECT_FALSE(d.failedResult("ReadFile", {"null", "\"\""}));
  EXPECT_FALSE(d.failedResult("Info", {"{}"}));

  // Adding a no-argument function returning int with kChain throws std::invalid_argument.
  EXPECT_THROW(t_.add("Bad", [] { return 1; }, kChain), std::invalid_argument);
}

TEST_F(CallsDispatch, NoJSONBreaksTheDispatcher) {
  std::vector<std::string> inputs = {
      "", "nul", "{", "}", "[]", "null", "{\"n\":null}", "{\"N\":\"Count\",\"A\":null}", "\"Info\"",
      std::string(200000, '['), std::string(5000, '[') + std::string(5000, ']'),
      R"({"n":"Info","a":[)" + std::string(3000, '[') + std::string(3000, ']') + "]}",
      R"({"n":"Batch","a":[[{"n":"Info","a":[)" + std::string(3000, '{') + "]]]}",
      R"({"n":"ReadFile","a":[{"x":[1,2,{"y":null}]}]})",
      R"({"n":"Size","a":[)" + std::string(9990, '[') + std::string(9990, ']') + "]}", "{\"n\":\"Info\",\"a\":[1e999]}",
      "{\"n\":\"Info\",\"a\":[-0.0]}", "{\"n\":\"\xff\"}", std::string("{\"n\":\"Info\"\0}", 14)};
  // A fixed seed keeps the 300 random batch bodies the same on every run.
  std::mt19937 rng(7);
  const std::string alphabet = "{}[]\":,0123456789-.eEtruefalsn \\u\"nNaA";
  for (int i = 0; i < 300; ++i) {
    std::string s = R"({"n":"Batch","a":[[)";
    int n = static_cast<int>(rng() % 60);
    for (int k = 0; k < n; ++k) s += alphabet[rng() % alphabet.size()];
    inputs.push_back(s);
  }
  for (auto& in : inputs) {
    Reply r = call(in, guard());
    // Any status is acceptable for these inputs, but an error must carry a message.
    if (r.status == "error") {
      EXPECT_FALSE(r.msg.empty()) << in.substr(0, 80);
    }
  }
  EXPECT_EQ(call("{\"n\":\"Info\",\"a\":[-0.0]}").msg, "Info argument 1: -0 is not an integer");
  // Nesting past 10000 levels gets its own message instead of being parsed further.
  EXPECT_EQ(call(std::string(200000, '[')).msg, "bad call: nesting deeper than 10000 levels");
  // Upper-case N and A keys are accepted, and a null argument list counts as no arguments.
  EXPECT_EQ(call("{\"N\":\"Count\",\"A\":null}").status, "");
}

}  // namespace
}  // namespace orvik
