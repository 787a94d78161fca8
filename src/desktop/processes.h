// The accounting program's processes in a Windows session, held open so that
// their ids cannot be reused while the agent relies on them, and the user's
// desktop session. A process is identified by its id and its creation time:
// every listing checks each held process again and fails rather than answer
// with one that changed ("running state is unverified").
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/values.h"
#include "platform/process_read.h"

namespace orvik::desk {

struct Proc {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::string exe;
  std::uint64_t created = 0;
  std::uint64_t exited = 0;
  static constexpr const char* kRecord = "Proc";
  static constexpr auto fields() {
    return std::tuple{field("PID", &Proc::pid), field("Parent", &Proc::parent), field("Exe", &Proc::exe),
                      field("Created", &Proc::created), field("Exited", &Proc::exited)};
  }
  friend bool operator==(const Proc&, const Proc&) = default;
};

struct UninstallEntry {
  std::string displayName;
  std::string installLocation;
  static constexpr const char* kRecord = "UninstallEntry";
  static constexpr auto fields() {
    return std::tuple{field("DisplayName", &UninstallEntry::displayName),
                      field("InstallLocation", &UninstallEntry::installLocation)};
  }
};

inline constexpr const char* kSessionUnreadable =
    "cannot read the current Windows session: running state is unverified";

// The names without repeats (ignoring case, first spelling kept), joined with
// ", "; "program" for none.
std::string programsName(const std::vector<std::string>& names);
// The decimal digits of `text`, read left to right; nullopt when none.
std::optional<std::uint32_t> digitsOf(const std::string& text);
// `path` quoted as one command-line argument where it needs quoting.
std::string quoteArgument(const std::string& path);

// The held processes; used on the executor's thread only.
class Processes {
 public:
  explicit Processes(platform::ProcessPort& port) : p_(port) {}

  // Throws Failure with the texts of the process reads.
  std::vector<Proc> sessionProcesses(const std::vector<std::string>& names, std::uint32_t session);
  std::tuple<Proc, ErrorValue> startProcess(const std::string& path);
  void release() { held_.clear(); }
  // The image path of a process; "" when it cannot be read.
  std::string processImage(std::uint32_t pid);
  size_t heldCount() const { return held_.size(); }

  std::uint32_t mySession();
  std::tuple<std::uint32_t, std::vector<std::uint32_t>> desktopSession(const std::vector<std::string>& names);

 private:
  struct Held {
    std::unique_ptr<platform::OpenProc> h;
    Proc p;
  };
  platform::ProcessPort& p_;
  std::map<std::uint32_t, Held> held_;
};

Processes& processes();

}  // namespace orvik::desk
