// No windows and no loadable program files on the host.
#include "platform/program_resources.h"

namespace orvik::platform {
namespace {

class NoProgramResources final : public ProgramResources {
 public:
  std::unique_ptr<ProgramFile> open(const std::string&) override { return nullptr; }
  std::unique_ptr<Menu> windowMenu(Win) override { return nullptr; }
};

}  // namespace

ProgramResources& programResources() {
  static NoProgramResources r;
  return r;
}

}  // namespace orvik::platform
