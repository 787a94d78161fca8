// A stand-in for MRP-K/S behind the runner's seams: the "process" does its
// work in `act` when it starts, on the run folder the command line names.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "exchange/mrp/mrp_run.h"
#include "platform/fs.h"

namespace orvik::testing {

struct FakeRun {
  std::string dir, commandFile, runId, commandLine;
};

// A process whose end is fixed when it is made: wait and exitCode answer at once, so a run that
// never ends reaches the runner's time limit without any real waiting.
class FakeProcess final : public platform::JobProcess {
 public:
  FakeProcess(bool ends, std::uint32_t code) : ends_(ends), code_(code) {}
  bool wait(std::chrono::milliseconds) override { return ends_; }
  void terminate() override { terminated = true; }
  std::optional<std::uint32_t> exitCode() override {
    if (!ends_) return std::nullopt;
    return code_;
  }
  bool terminated = false;

 private:
  bool ends_;
  std::uint32_t code_;
};

struct FakeMRP {
  std::string localAppData;
  std::vector<std::string> running;  // command lines of mrpks.exe processes
  std::string log;                   // the one command-line log
  // What the program does; answers whether it ends and its exit code.
  std::function<std::pair<bool, std::uint32_t>(const FakeRun&)> act;
  int starts = 0;
  std::string lastDir;

  // Builds a runner whose seams read this object's fields through this at call time, so the
  // FakeMRP must outlive the runner, and changes to running, log or act made later still take
  // effect.
  MRPRunner runner() {
    MRPRunner r;
    r.env = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "LOCALAPPDATA" && !localAppData.empty()) return localAppData;
      return std::nullopt;
    };
    r.commandLines = [this](std::string_view) -> Result<std::vector<std::string>> { return running; };
    r.runId = [] { return std::string("0123456789abcdef"); };
    r.sleep = [](std::chrono::milliseconds) {};
    // There is always one log; size and read ignore its name and serve the log string, so text act
    // appends after the runner took the size is what a read from that offset returns.
    r.logs.find = [] { return std::vector<std::string>{"log"}; };
    r.logs.size = [this](const std::string&) -> Result<std::int64_t> { return static_cast<std::int64_t>(log.size()); };
    r.logs.read = [this](const std::string&, std::int64_t off, std::size_t max) -> Result<std::string> {
      return log.substr(static_cast<size_t>(off), max);
    };
    r.start = [this](const std::string& line, const std::string&) -> Result<std::unique_ptr<platform::JobProcess>> {
      ++starts;
      FakeRun run;
      run.commandLine = line;
      size_t at = line.find("/c\"");
      // Takes the path between /c" and the last character, which must be the closing quote: a line
      // ending in /c"D:\r\abc\command.xml" gives D:\r\abc\command.xml, then dir D:\r\abc and runId
      // abc.
      run.commandFile = line.substr(at + 3, line.size() - at - 4);
      run.dir = run.commandFile.substr(0, run.commandFile.find_last_of("\\/"));
      run.runId = run.dir.substr(run.dir.find_last_of("\\/") + 1);
      lastDir = run.dir;
      // With no act the program ends at once with status 0 and writes nothing.
      auto [ends, code] = act ? act(run) : std::pair<bool, std::uint32_t>{true, 0};
      return std::unique_ptr<platform::JobProcess>(new FakeProcess(ends, code));
    };
    return r;
  }
};

// A result file holding one command with its code and the password echoed inside ConnectionInfo;
// the password is inserted as given, so callers pass it already escaped.
inline std::string resultXml(const std::string& command, int code, const std::string& echoedPassword) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MRPKSCmdLineData><ConnectionInfo><UserPwd>" + echoedPassword +
         "</UserPwd></ConnectionInfo><CommandList><Command><CommandCode>" + command +
         "</CommandCode><Results><Result>" + std::to_string(code) +
         "</Result><Message>Hotovo</Message><MessageDetail/><Count>1</Count></Results></Command></CommandList>"
         "</MRPKSCmdLineData>";
}

inline void put(const FakeRun& run, const std::string& name, const std::string& data) {
  (void)platform::writePrivateFile(platform::joinPath(run.dir, name), data);
}

}  // namespace orvik::testing
