// No Windows sessions on the host: listings fail and nothing opens.
#include <cstdlib>

#include "platform/process_read.h"

namespace orvik::platform {
namespace {

// Every Windows query fails with a message, and now always reads 0. Only env is real: it reads the
// process environment and tells a missing variable from an empty one.
class NoProcesses final : public ProcessPort {
 public:
  Result<std::vector<SnapProcess>> snapshot() override { return fail("no Windows processes here"); }
  std::uint64_t now() override { return 0; }
  Result<std::vector<WtsProcess>> wtsProcesses() override { return fail("no Windows sessions here"); }
  Result<std::map<std::uint32_t, std::uint32_t>> parentTable() override { return fail("no Windows sessions here"); }
  Result<std::unique_ptr<OpenProc>> open(std::uint32_t) override { return fail("no Windows processes here"); }
  Result<Started> start(const std::string&, const std::string&, const std::string&) override {
    return fail("no Windows programs here");
  }
  Result<std::uint32_t> mySession() override { return fail("no Windows sessions here"); }
  Result<std::vector<WtsSession>> wtsSessions() override { return fail("no Windows sessions here"); }
  std::optional<std::string> env(const std::string& name) override {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  }
};

}  // namespace

// One shared instance, made on first use and kept for the life of the process.
ProcessPort& processPort() {
  static NoProcesses port;
  return port;
}

}  // namespace orvik::platform
