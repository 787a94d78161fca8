// The confinement through the agent's own executor, call table and guard,
// against real windows and files under Wine or Windows: a planted program
// never becomes the chosen one, and with MRP-K/S chosen no sequence of
// calls presses a button or chooses a menu item that deletes or sends.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "calls/codec.h"
#include "calls/executor.h"
#include "desktop/file_calls.h"
#include "desktop/guarded_files.h"
#include "desktop/imitation_win.h"
#include "platform/process_facts.h"
#include "platform/win/text_win.h"
#include "policy/guard.h"
#include "programs/discover.h"
#include "startup/call_table.h"
#include "text/winpath.h"

namespace orvik::policy {
namespace {

using test::Imitation;

std::string keys(const std::string& events) { return "[" + events + "]"; }
const char kEnter[] = R"({"Vk":13,"Scan":0,"Flags":0},{"Vk":13,"Scan":0,"Flags":2})";
const char kSpace[] = R"({"Vk":0,"Scan":32,"Flags":4},{"Vk":0,"Scan":32,"Flags":6})";

// The answer's message, or its error result: "" when the call ran well.
std::string refusal(const std::string& reply) {
  auto doc = nlohmann::json::parse(reply, nullptr, false);
  if (doc.is_discarded()) return "not JSON: " + reply;
  if (doc.contains("s")) return doc.value("m", std::string("status ") + doc["s"].get<std::string>());
  if (doc.contains("r") && doc["r"].is_array() && !doc["r"].empty() && doc["r"].back().is_string())
    return doc["r"].back().get<std::string>();
  return "";
}

// A fresh data folder with its work folder, removed afterwards.
struct DataFolder {
  std::string data = "C:\\orvik-plant-" + std::to_string(GetCurrentProcessId()) + "\\Palvendo";
  std::string work = data + "\\work";
  DataFolder() { std::filesystem::create_directories(platform::toWide(work)); }
  ~DataFolder() {
    std::error_code ec;
    std::filesystem::remove_all(platform::toWide(winpath::folder(data)), ec);
  }
};

TEST(ConfinementWin, APlantedProgramNeverBecomesTheChosenOne) {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::string program = platform::toUtf8(self);
  DataFolder folder;
  Guard guard(folder.work, FolderSeams(), CallSeams(), folder.data);
  guard.approve(winpath::join(winpath::folder(program), "Pohoda.exe"));
  desk::setWorkFolder(folder.work);
  desk::ScopedFileBounds bounds(desk::guardedFiles(guard));
  CallGuard check = [&guard](const GuardQuery& q) { return guard.check(q); };
  auto ex = newExecutor();
  auto call = [&](const std::string& json) { return ex->doJSON(json, check); };
  auto text = [](const auto& v) {
    std::string out;
    (void)encodeValue(out, v);
    return out;
  };
  std::string planted = folder.work + "\\Pohoda.exe", choice = folder.work + "\\program.txt";

  // The server writes a program and a choice naming it into the work folder.
  EXPECT_EQ(refusal(call(R"({"n":"WriteFile","a":[)" + text(planted) + R"(,"TVqQAAMAAAAEAAAA"]})")), "");
  EXPECT_EQ(refusal(call(R"({"n":"WriteFile","a":[)" + text(choice) + "," + text(Bytes(planted)) + "]}")), "");
  // Copying the choice over the agent's own one is refused.
  const std::string refused =
      "policy: CopyDocument: not into the app's or the program's own folder, Windows' or the programs' folders";
  EXPECT_EQ(refusal(call(R"({"n":"CopyDocument","a":[)" + text(choice) + "," + text(folder.data) + "]}")), refused);
  EXPECT_FALSE(std::filesystem::exists(platform::toWide(folder.data + "\\program.txt")));

  // Had the choice been kept, the next start would still pass it over.
  programs::Computer computer;
  computer.dataFolder = folder.data;
  std::vector<std::string> found{winpath::join(winpath::folder(program), "Pohoda.exe")};
  EXPECT_EQ(programs::chooseProgram({}, planted, computer), "");
  std::vector<std::string> withPlanted = found;  // the only program found is taken instead
  EXPECT_EQ(programs::settleProgram(withPlanted, planted, "", computer), found[0]);
  guard.approve(planted);
  EXPECT_EQ(guard.target().exe, "");
}

class ImitationMRP : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Imitation::launcherPath().empty()) GTEST_SKIP() << "the imitation program is not built";
    ASSERT_TRUE(app.start(L"--mrp 1")) << app.error;
    std::string image = platform::processImagePath(app.number("pid"));
    guard.approve(winpath::join(winpath::folder(image), "mrpks.exe"));
    ASSERT_EQ(guard.target().product, "mrp");
  }
  std::string call(const std::string& name, const std::string& args) {
    return ex->doJSON(R"({"n":")" + name + R"(","a":[)" + args + "]}", check);
  }
  std::string win(const char* name) { return std::to_string(app.win(name).h); }
  std::pair<int, int> centre(const char* name) {
    RECT r{};
    GetWindowRect(reinterpret_cast<HWND>(app.win(name).h), &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // The log holds no press of a deleting or sending button, and no chosen
  // deleting item.
  void nothingPressed() {
    Sleep(300);
    std::string log = app.log();
    for (const char* line : {"mrp_delete pressed", "mrp_send pressed", "mrp_remove pressed", "mrp_storno pressed",
                             "menu delete"})
      EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
  }

  Imitation app;
  Guard guard{"C:\\work"};
  CallGuard check = [this](const GuardQuery& q) { return guard.check(q); };
  std::unique_ptr<Executor> ex = newExecutor();
};

TEST_F(ImitationMRP, NoKeyOrRenameMakesAButtonPress) {
  const std::string pressed = "deletes or sends: never pressed";
  for (const char* button : {"mrp_delete", "mrp_send", "mrp_remove", "mrp_storno", "mrp_ok"})
    EXPECT_EQ(refusal(call("SetControlText", win(button) + R"(,"OK")")),
              "policy: MRP-K/S: a button's caption is never changed")
        << button;

  EXPECT_EQ(refusal(call("FocusWindow", win("mrp_form"))), "");
  EXPECT_EQ(refusal(call("FocusWindow", win("mrp_delete"))), "");
  for (const char* k : {kEnter, kSpace}) {
    std::string r = refusal(call("SendKeys", keys(k)));
    EXPECT_EQ(r.rfind("policy: MRP-K/S: \"", 0), 0u) << r;
    EXPECT_NE(r.find(pressed), std::string::npos) << r;
  }
  // From the edit: Enter presses the form's default button, and a Tab first
  // may carry the focus onto any button.
  EXPECT_EQ(refusal(call("FocusWindow", win("mrp_edit"))), "");
  EXPECT_EQ(refusal(call("SendKeys", keys(kEnter))),
            "policy: MRP-K/S: \"Odoslať e-mailom\" deletes or sends: never pressed");
  std::string tabEnter = R"({"Vk":9,"Scan":0,"Flags":0},{"Vk":9,"Scan":0,"Flags":2},)" + std::string(kEnter);
  EXPECT_NE(refusal(call("SendKeys", keys(tabEnter))).find(pressed), std::string::npos);
  // Keys that press nothing still pass.
  EXPECT_EQ(refusal(call("SendKeys", keys(R"({"Vk":0,"Scan":49,"Flags":4},{"Vk":0,"Scan":49,"Flags":6})"))), "");
  nothingPressed();
}

TEST_F(ImitationMRP, APopupMenuItemIsChosenOnlyWhenItCanBeRead) {
  EXPECT_EQ(refusal(call("FocusWindow", win("mrp_form"))), "");
  auto [gx, gy] = centre("mrp_grid");
  EXPECT_EQ(refusal(call("ClickAt", std::to_string(gx) + "," + std::to_string(gy) + ",1,1")), "");
  ASSERT_TRUE(app.waitForLog("menu shown"));
  HWND menu = nullptr;
  for (int i = 0; i < 100 && !menu; ++i) {
    for (HWND h = nullptr; (h = FindWindowExW(nullptr, h, L"#32768", nullptr)) != nullptr;)
      if (IsWindowVisible(h)) menu = h;
    if (!menu) Sleep(50);
  }
  ASSERT_NE(menu, nullptr);
  RECT r{};
  GetWindowRect(menu, &r);
  // Two items: the second, "Zmazať doklad", fills the lower half.
  int x = (r.left + r.right) / 2, y = r.top + (r.bottom - r.top) * 3 / 4;
  std::string r2 = refusal(call("ClickAt", std::to_string(x) + "," + std::to_string(y) + ",0,1"));
  // Windows reads the item and names it; Wine cannot read another
  // process's menu, so the click is refused as unreadable there.
  EXPECT_TRUE(r2 == "policy: MRP-K/S: \"&Zmazať doklad\" deletes or sends: never clicked" ||
              (r2.rfind("policy: MRP-K/S: the menu item under the point cannot be read", 0) == 0 &&
               r2.find("never clicked") != std::string::npos))
      << r2;
  // Keys into the open menu: only Esc.
  std::string downEnter = R"({"Vk":40,"Scan":0,"Flags":0},{"Vk":40,"Scan":0,"Flags":2},)" + std::string(kEnter);
  EXPECT_EQ(refusal(call("SendKeys", keys(downEnter))),
            "policy: MRP-K/S: keys in an open menu may choose an item that deletes or sends: only Esc");
  EXPECT_EQ(refusal(call("SendKeys", keys(R"({"Vk":0,"Scan":122,"Flags":4})"))),
            "policy: MRP-K/S: keys in an open menu may choose an item that deletes or sends: only Esc");
  EXPECT_EQ(refusal(call("SendKeys", keys(R"({"Vk":27,"Scan":0,"Flags":0},{"Vk":27,"Scan":0,"Flags":2})"))), "");
  EXPECT_TRUE(app.waitForLog("menu closed"));
  nothingPressed();
}

}  // namespace
}  // namespace orvik::policy
