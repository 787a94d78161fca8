// The call policy on a real desktop: the process facts Windows gives, and a
// refusal as the executor answers it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "calls/executor.h"
#include "desktop/imitation_win.h"
#include "platform/process_facts.h"
#include "platform/win/text_win.h"
#include "policy/guard.h"
#include "startup/call_table.h"
#include "text/winpath.h"

namespace orvik::policy {
namespace {

std::string ownImage() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  return platform::toUtf8(std::wstring_view(buf.data(), n));
}

struct OwnWindow {
  HWND h = CreateWindowExW(0, L"STATIC", L"policy test", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ~OwnWindow() {
    if (h) DestroyWindow(h);
  }
  Word word() const { return reinterpret_cast<Word>(h); }
};

TEST(CallPolicyWin, ProcessFactsOfThisProcess) {
  OwnWindow w;
  ASSERT_NE(w.h, nullptr);
  std::uint32_t self = GetCurrentProcessId();
  EXPECT_EQ(platform::windowProcessId(w.word()), self);
  EXPECT_EQ(platform::windowProcessId(0), 0u);
  auto started = platform::sessionProcessStarted(self);
  ASSERT_TRUE(started.has_value());
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  EXPECT_LE(*started, now);
  EXPECT_GT(*started, now - 24LL * 3600 * 1000 * 1000 * 1000);
  EXPECT_FALSE(platform::sessionProcessStarted(0).has_value());
  EXPECT_TRUE(winpath::same(platform::processImagePath(self), ownImage()));
  // A process started from outside Wine has no parent here; ids nobody
  // holds have none either.
  EXPECT_EQ(platform::parentProcessId(0), 0u);
  EXPECT_EQ(platform::parentProcessId(0xFFFFFFF0u), 0u);
}

TEST(CallPolicyWin, RefusalsReachTheCallerAsPolicy) {
  OwnWindow w;
  ASSERT_NE(w.h, nullptr);
  CallTable t;
  t.add("Caps", [] { return std::vector<std::string>{"x"}; });
  t.add("Info", [](Win h) { return static_cast<std::uint64_t>(h.h); });
  Executor ex(std::move(t));
  Guard guard("C:\\work");
  CallGuard check = [&guard](const GuardQuery& q) { return guard.check(q); };
  std::string info = R"({"n":"Info","a":[)" + std::to_string(w.word()) + "]}";

  EXPECT_EQ(ex.doJSON(R"({"n":"Caps","a":[]})", check),
            R"({"s":"refused","m":"policy: no program is chosen in the app"})");

  guard.approve(ownImage());
  EXPECT_EQ(ex.doJSON(info, check), R"({"r":[)" + std::to_string(w.word()) + "]}");
  EXPECT_EQ(ex.doJSON(R"({"n":"Info","a":[0]})", check),
            R"({"s":"refused","m":"policy: Info: the window is not the chosen program's"})");

  // The same window is not the chosen program's once another is chosen.
  guard.approve("C:\\POHODA\\Pohoda.exe");
  EXPECT_EQ(ex.doJSON(info, check),
            R"({"s":"refused","m":"policy: Info: the window is not the chosen program's"})");
}

// A window whose thread answers messages, as the window operations send
// some to the window they read.
struct PumpedWindow {
  std::atomic<HWND> h{nullptr};
  std::atomic<DWORD> thread{0};
  std::thread t;
  PumpedWindow() {
    std::promise<void> ready;
    auto done = ready.get_future();
    t = std::thread([this, &ready] {
      OwnWindow w;
      h = w.h;
      thread = GetCurrentThreadId();
      MSG m;
      PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists before anyone posts
      ready.set_value();
      while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    });
    done.wait();
  }
  ~PumpedWindow() {
    PostThreadMessageW(thread, WM_QUIT, 0, 0);
    t.join();
  }
  Word word() const { return reinterpret_cast<Word>(h.load()); }
};

TEST(CallPolicyWin, TheAgentsCallTableAsksTheGuard) {
  PumpedWindow w;
  ASSERT_NE(w.h.load(), nullptr);
  auto ex = newExecutor();
  Guard guard("C:\\work");
  CallGuard check = [&guard](const GuardQuery& q) { return guard.check(q); };
  std::string info = R"({"n":"Info","a":[)" + std::to_string(w.word()) + "]}";
  const std::string refused = R"({"s":"refused","m":"policy: Info: the window is not the chosen program's"})";

  guard.approve(ownImage());
  std::string allowed = ex->doJSON(info, check);
  EXPECT_EQ(allowed.rfind(R"({"r":[)", 0), 0u) << allowed;
  EXPECT_EQ(ex->doJSON(R"({"n":"Info","a":[0]})", check), refused);
  guard.approve("C:\\POHODA\\Pohoda.exe");
  EXPECT_EQ(ex->doJSON(info, check), refused);
}

// Any program may place a window inside the chosen one's; the list of its
// children leaves that window out.
TEST(CallPolicyWin, ChildInfosLeaveOutAWindowOfAnotherProcess) {
  if (test::Imitation::launcherPath().empty()) GTEST_SKIP() << "the imitation program is not built";
  test::Imitation im;
  ASSERT_TRUE(im.start()) << im.error;
  HWND main = reinterpret_cast<HWND>(im.win("main").h);
  // A window of this process, pumped on a thread of its own, made a child
  // of the program's main window.
  std::atomic<HWND> foreign{nullptr};
  std::atomic<DWORD> thread{0};
  std::promise<void> ready;
  auto done = ready.get_future();
  std::thread t([&] {
    foreign = CreateWindowExW(0, L"STATIC", L"foreign", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, main, nullptr, nullptr,
                              nullptr);
    thread = GetCurrentThreadId();
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    ready.set_value();
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    if (foreign) DestroyWindow(foreign);
  });
  done.wait();
  struct Stop {
    std::thread& t;
    std::atomic<DWORD>& id;
    ~Stop() {
      PostThreadMessageW(id, WM_QUIT, 0, 0);
      t.join();
    }
  } stop{t, thread};
  ASSERT_NE(foreign.load(), nullptr);

  Guard guard("C:\\work");
  guard.approve(platform::processImagePath(im.number("pid")));
  CallGuard check = [&guard](const GuardQuery& q) { return guard.check(q); };
  auto ex = newExecutor();
  auto handle = [](Word h) { return "\"H\":" + std::to_string(h) + ","; };
  std::string reply = ex->doJSON(R"({"n":"ChildInfos","a":[)" + std::to_string(reinterpret_cast<Word>(main)) + "]}", check);
  EXPECT_NE(reply.find(handle(im.win("password").h)), std::string::npos) << reply;
  EXPECT_EQ(reply.find(handle(reinterpret_cast<Word>(foreign.load()))), std::string::npos) << reply;
}

}  // namespace
}  // namespace orvik::policy
