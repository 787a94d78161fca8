// The raw process and session facilities the process reads are built on. The
// rules (which processes are the program's, how their identity is checked,
// which session is the user's desktop) live in desktop/processes.h and are
// tested with a fake. On the host there are no Windows sessions: listings
// fail and nothing opens.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvik::platform {

struct ProcTimes {
  std::uint64_t created = 0;  // FILETIME units
  std::uint64_t exited = 0;   // 0 while it runs
};

// An open process (PROCESS_QUERY_LIMITED_INFORMATION); closed with the object.
class OpenProc {
 public:
  virtual ~OpenProc() = default;
  virtual Result<ProcTimes> times() = 0;
  // The image path, UNC form for mapped drives; "" when it cannot be read.
  virtual std::string image() = 0;
};

struct WtsProcess {
  std::uint32_t pid = 0;
  std::uint32_t session = 0;
  std::string name;
};

struct WtsSession {
  std::uint32_t id = 0;
  std::uint32_t state = 0;  // WTSActive 0, WTSDisconnected 4, ...
  std::string user;
};

// One entry of a process snapshot with what CloseExportView needs; a
// process whose session or times cannot be read has `known` false.
struct SnapProcess {
  std::uint32_t pid = 0;
  std::string name;
  std::uint32_t session = 0;
  std::uint64_t created = 0;
  bool known = false;
};

class ProcessPort {
 public:
  // CreateToolhelp32Snapshot with each process's session and creation time.
  virtual Result<std::vector<SnapProcess>> snapshot() = 0;
  // The current time as a FILETIME.
  virtual std::uint64_t now() = 0;
  virtual ~ProcessPort() = default;
  virtual Result<std::vector<WtsProcess>> wtsProcesses() = 0;
  // Process id -> parent id from a process snapshot.
  virtual Result<std::map<std::uint32_t, std::uint32_t>> parentTable() = 0;
  // Error::not_exist when the process is gone (ERROR_INVALID_PARAMETER).
  virtual Result<std::unique_ptr<OpenProc>> open(std::uint32_t pid) = 0;
  struct Started {
    std::uint32_t pid = 0;
    std::unique_ptr<OpenProc> proc;
  };
  // CreateProcessW(path, commandLine), working folder `dir`.
  virtual Result<Started> start(const std::string& path, const std::string& commandLine, const std::string& dir) = 0;
  virtual Result<std::uint32_t> mySession() = 0;
  virtual Result<std::vector<WtsSession>> wtsSessions() = 0;
  virtual std::optional<std::string> env(const std::string& name) = 0;
};

ProcessPort& processPort();

}  // namespace orvik::platform
