#include "demo_act.h"

#include <nlohmann/json.hpp>

#include <thread>

#include "journal/journal.h"

namespace standin {
namespace {

using nlohmann::json;

struct Demo {
  Server& srv;
  std::chrono::milliseconds limit;
  const std::function<void(const std::string&)>& print;
  std::int64_t seq = 1000;

  // Sends one call and gives its reply ("r", "s", "m"), or null when none
  // came.
  json call(const std::string& name, const json& args) {
    orvik::Msg m;
    m.type = "call";
    m.seq = ++seq;
    m.call = json{{"n", name}, {"a", args}}.dump();
    print("server: call " + name + " " + args.dump());
    srv.send(m);
    auto reply = srv.waitFor([&](const orvik::Msg& r) { return r.type == "reply" && r.seq == m.seq; }, limit);
    if (!reply) return nullptr;
    json r = json::parse(reply->reply, nullptr, false);
    if (r.is_string()) r = json::parse(r.get<std::string>(), nullptr, false);
    return r.is_discarded() ? json(nullptr) : r;
  }
  static bool ok(const json& r) { return r.is_object() && r.value("s", "").empty(); }
};

std::string centreOf(const json& info, int& x, int& y) {
  const json& rect = info.at("Rect");
  x = (rect.at("L").get<int>() + rect.at("R").get<int>()) / 2;
  y = (rect.at("T").get<int>() + rect.at("B").get<int>()) / 2;
  return std::to_string(x) + "," + std::to_string(y);
}

// The text as Unicode key strokes, each a down and an up.
json typing(const std::u16string& text) {
  json keys = json::array();
  for (char16_t u : text) {
    keys.push_back({{"Vk", 0}, {"Scan", static_cast<int>(u)}, {"Flags", 4}});
    keys.push_back({{"Vk", 0}, {"Scan", static_cast<int>(u)}, {"Flags", 6}});
  }
  return keys;
}

}  // namespace

bool demoAct(Server& srv, const std::string& exe, std::chrono::milliseconds limit,
             const std::function<void(const std::string&)>& print) {
  Demo d{srv, limit, print};
  json started = d.call("StartProcess", json::array({exe}));
  if (!Demo::ok(started) || !started["r"][0].is_object() || started["r"][1] != "") {
    print("demo: the chosen program did not start");
    return false;
  }
  int pid = started["r"][0].value("PID", 0);
  json pids = json::object();
  pids[std::to_string(pid)] = true;
  // Let it show its windows; then wait until it is calm.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  d.call("WaitCalm", json::array({pids, 5000}));
  json tops = d.call("TopWindowInfos", json::array({pids}));
  json main;
  if (Demo::ok(tops))
    for (auto& w : tops["r"][0])
      if (w.value("Class", "") == "TMainForm") main = w;
  if (main.is_null()) {
    print("demo: no main window of the program");
    return false;
  }
  auto h = main["H"].get<std::uint64_t>();
  json kids = d.call("ChildInfos", json::array({h}));
  json edit, button;
  if (Demo::ok(kids))
    for (auto& w : kids["r"][0]) {
      if (w.value("ID", 0) == 101) edit = w;
      if (w.value("ID", 0) == 118) button = w;
    }
  if (edit.is_null() || button.is_null()) {
    print("demo: the program's edit or button was not found");
    return false;
  }
  bool all = Demo::ok(d.call("FocusWindow", json::array({h})));
  int x = 0, y = 0;
  centreOf(edit, x, y);
  all = Demo::ok(d.call("SetControlText", json::array({edit["H"], ""}))) && all;
  all = Demo::ok(d.call("ClickAt", json::array({x, y, 0, 1}))) && all;
  all = Demo::ok(d.call("SendKeys", json::array({typing(u"Dobrý den, tady Orvik")}))) && all;
  // The program takes the keys from its queue at its own pace: read the edit
  // until the whole text is there, pausing between the reads. A program
  // still busy with them fails a read with "wait idle, then read again",
  // which the pause does.
  const std::string typed = "Dobrý den, tady Orvik";
  json text;
  for (int i = 0; i < 25; ++i) {
    text = d.call("ControlText", json::array({edit["H"]}));
    if (Demo::ok(text) && text["r"][0] == typed) break;
    d.call("Pause", json::array({200}));
  }
  if (Demo::ok(text)) print("demo: the edit now reads " + text["r"][0].dump());
  centreOf(button, x, y);
  all = Demo::ok(d.call("ClickAt", json::array({x, y, 0, 1}))) && all;
  json picture = d.call("CaptureOrScreen", json::array({h}));
  all = Demo::ok(picture) && all;
  // One the guard refuses, for the journal to show: a file outside the
  // program's folders.
  json refused = d.call("ReadFile", json::array({"C:\\windows\\win.ini"}));
  if (refused.is_object() && refused["r"].is_array() && refused["r"].size() == 2 && refused["r"][1].is_string())
    print("demo: the agent refused to read C:\\windows\\win.ini: " + refused["r"][1].get<std::string>());
  print(all ? "demo: the agent typed, clicked and captured the program (the picture's path is printed above)"
            : "demo: some steps on the program failed");
  return all;
}

int printJournal(const std::string& dataFolder, std::chrono::milliseconds settle,
                 const std::function<void(const std::string&)>& print) {
  // The agent writes its journal from a thread of its own, a moment after
  // the answer: wait for the lines to stop growing.
  auto lines = orvik::journal::readJournal(dataFolder);
  for (auto end = std::chrono::steady_clock::now() + settle; std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto again = orvik::journal::readJournal(dataFolder);
    bool same = again.size() == lines.size();
    lines = std::move(again);
    if (same && !lines.empty()) break;
  }
  print("== the agent's journal of this run (" + std::to_string(lines.size()) + " lines)");
  for (const auto& e : lines) {
    std::string line = orvik::journal::formatLine(e);
    line.pop_back();
    for (char& c : line)
      if (c == '\t') c = ' ';
    print("journal: " + line);
  }
  return static_cast<int>(lines.size());
}

}  // namespace standin
