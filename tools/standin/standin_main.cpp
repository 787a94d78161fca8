// The stand-in server on the command line.
//
//   standin-server [--port N] [--demo EXE] [--expect EVENT] [--seconds N]
//                  [--no-challenge] [--oversize BYTES] [--invalid-json]
//                  [--close-after-proof] [--challenge-delay MS] [--ping-mid-message DATA]
//                  [--act] [--pictures DIR] [--journal DATA_FOLDER]
//
// Prints every message of the agent and every event, one a line. Without
// --demo it reads lines from standard input and sends them to the agent:
//   call NAME [JSON arguments]   a call with the next sequence number
//   choose EXE                   ui TEXT      close
//   anything else                sent as it stands (a raw JSON message)
// With --demo it waits for an agent, sends the requests this agent serves
// (a call, a choose of EXE), prints the answers and ends: 0 when every
// request was answered, 1 otherwise; with --act it then drives the chosen
// program (start, read, type, click, capture), and with --journal it ends by
// printing the journal the agent kept in its data folder. Pictures in the agent's
// messages are saved in DIR (default: standin-pictures in the temporary
// folder) and printed as their path and size. With --expect it ends 0 as soon as an
// event beginning with EVENT happens (e.g. "closed by agent 1009"), 1 when
// none did within the time. The knobs make the server misbehave after the proof.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/json_text.h"
#include "demo_act.h"
#include "picture_saver.h"
#include "standin_server.h"

namespace {

std::mutex outMu;

void print(const std::string& line) {
  std::lock_guard<std::mutex> l(outMu);
  std::cout << line << std::endl;
}

int demo(standin::Server& srv, const std::string& exe, int seconds, bool act, const std::string& journal) {
  using namespace std::chrono;
  auto limit = seconds * 1000ms;
  if (!srv.waitEvent("proof ok", limit)) {
    print("demo: no agent completed the handshake");
    return 1;
  }
  bool ok = true;
  // Calls the agent serves, one unknown and one that the guard refuses (a
  // window that belongs to no chosen program).
  const char* calls[] = {R"({"n":"Nope","a":[]})", R"({"n":"Caps","a":[]})", R"({"n":"MySession","a":[]})",
                         R"({"n":"Info","a":[65552]})"};
  std::int64_t seq = 0;
  for (const char* c : calls) {
    orvik::Msg call;
    call.type = "call";
    call.seq = ++seq;
    call.call = c;
    std::string line = orvik::encodeMsg(call);
    print("server: " + line.substr(0, line.size() - 1));
    srv.send(call);
    auto reply = srv.waitFor([&](const orvik::Msg& m) { return m.type == "reply" && m.seq == seq; }, limit);
    if (!reply) {
      print("demo: call " + std::to_string(seq) + " was not answered");
      ok = false;
    }
  }
  orvik::Msg choose;
  choose.type = "choose";
  choose.exe = exe;
  print("server: " + orvik::encodeMsg(choose).substr(0, orvik::encodeMsg(choose).size() - 1));
  srv.send(choose);
  auto target = srv.waitFor([&](const orvik::Msg& m) { return m.type == "target" && m.exe == exe; }, limit);
  if (!target) {
    print("demo: the choice was not confirmed with a target message");
    ok = false;
  }
  if (ok && act) ok = standin::demoAct(srv, exe, limit, print);
  print(ok ? "demo: every request was answered" : "demo: some requests were not answered");
  if (!journal.empty()) standin::printJournal(journal, 5000ms, print);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::string demoExe;
  bool demoMode = false;
  bool act = false;
  std::string pictures, journal;
  int seconds = 60;
  std::string expect;
  standin::Knobs knobs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--port") port = static_cast<std::uint16_t>(std::stoi(next()));
    else if (a == "--demo") { demoMode = true; demoExe = next(); }
    else if (a == "--seconds") seconds = std::stoi(next());
    else if (a == "--act") act = true;
    else if (a == "--pictures") pictures = next();
    else if (a == "--journal") journal = next();
    else if (a == "--expect") expect = next();
    else if (a == "--no-challenge") knobs.no_challenge = true;
    else if (a == "--oversize") knobs.oversize_after_proof = std::stoul(next());
    else if (a == "--invalid-json") knobs.invalid_json_after_proof = true;
    else if (a == "--close-after-proof") knobs.close_after_proof = true;
    else if (a == "--ping-mid-message") knobs.ping_mid_message = next();
    else if (a == "--challenge-delay") knobs.challenge_delay = std::chrono::milliseconds(std::stol(next()));
    else {
      std::fprintf(stderr,
                   "usage: standin-server [--port N] [--demo EXE] [--expect EVENT] [--seconds N] "
                   "[--no-challenge] [--oversize BYTES] [--invalid-json] [--close-after-proof] [--challenge-delay MS] [--ping-mid-message DATA] "
                   "[--act] [--pictures DIR] [--journal DATA_FOLDER]\n");
      return 2;
    }
  }
  standin::Server srv(knobs, port);
  if (pictures.empty()) pictures = (std::filesystem::temp_directory_path() / "standin-pictures").string();
  auto saver = std::make_shared<standin::PictureSaver>(pictures);
  srv.onLine = [saver](const std::string& raw) {
    std::string line = saver->apply(raw);
    print(line.size() > 2000 ? line.substr(0, 2000) + "..." : line);
  };
  print("listening on " + srv.url());
  if (demoMode) return demo(srv, demoExe, seconds, act, journal);
  if (!expect.empty()) return srv.waitEvent(expect, std::chrono::seconds(seconds)) ? 0 : 1;

  std::string line;
  std::int64_t seq = 0;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    orvik::Msg m;
    if (line.rfind("call ", 0) == 0) {
      std::string rest = line.substr(5);
      size_t sp = rest.find(' ');
      std::string name = rest.substr(0, sp);
      std::string args = sp == std::string::npos ? "[]" : rest.substr(sp + 1);
      m.type = "call";
      m.seq = ++seq;
      m.call = "{\"n\":" + orvik::jsonString(name) + ",\"a\":" + args + "}";
    } else if (line.rfind("choose", 0) == 0) {
      m.type = "choose";
      m.exe = line.size() > 7 ? line.substr(7) : "";
    } else if (line.rfind("ui ", 0) == 0) {
      m.type = "ui";
      m.text = line.substr(3);
    } else if (line == "close") {
      srv.closeCurrent();
      continue;
    } else {
      if (!srv.sendRaw(line)) print("no agent connected");
      continue;
    }
    if (!srv.send(m)) print("no agent connected");
  }
  return 0;
}
