// The policy guard's state for the chosen program: which program it is,
// which folders calls may read, the one folder they may write, and the
// databases opened for it. One guard serves the whole run.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "policy/folders.h"

namespace orvik::policy {

// One process, proof against reuse of its id.
struct ProcID {
  std::uint32_t pid = 0;
  std::int64_t started = 0;  // creation time, Unix nanoseconds
  bool operator<(const ProcID& o) const { return pid != o.pid ? pid < o.pid : started < o.started; }
};

struct Target {
  std::string exe;      // "" while no program is chosen
  std::string product;  // the product key; "" for POHODA
};

class Guard {
 public:
  // `workFolder` is the one folder calls may write in.
  explicit Guard(const std::string& workFolder, FolderSeams seams = FolderSeams());
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // Makes `exe` the chosen program; answers the ids of the databases opened
  // for the program before, which the caller closes.
  std::vector<std::int64_t> approve(const std::string& exe);
  // A database opened for the chosen program, and whether it is Jet.
  void opened(std::int64_t id, bool jet);
  Target target() const;
  // The database name POHODA or PAMICA expects for a name from the server.
  std::string database(const std::string& name);
  // Whether calls may read the path; takes the lock.
  bool readable(std::string_view path);
  std::string writeFolder() const { return write_; }
  std::vector<std::string> readFolders() const;

 private:
  // --- for the call checks, which hold mu_ themselves ---
  bool readableLocked(std::string_view path);
  bool stormware() const { return product_.empty() || product_ == "pamica"; }

  mutable std::mutex mu_;
  FolderSeams seams_;
  std::vector<std::string> exes_;
  std::string product_;
  std::vector<std::string> read_;
  std::string write_;
  std::map<ProcID, bool> pidOK_;
  std::set<std::uint32_t> pinned_;
  std::vector<std::string> companies_;
  std::int64_t companiesAt_ = 0;  // Unix ns; 0 while never read
  std::map<std::int64_t, bool> dbs_;
};

}  // namespace orvik::policy
