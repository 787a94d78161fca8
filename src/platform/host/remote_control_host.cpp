// No other processes' windows on the host.
#include "platform/remote_control.h"

namespace orvik::platform {
namespace {

// No window can be opened remotely, and the tree item layout and record are both empty.
class NoRemoteControls final : public RemoteControls {
 public:
  Result<std::unique_ptr<RemoteBlock>> openRemote(Win, size_t) override {
    return fail("there are no windows on this system");
  }
  TreeItemLayout treeItemLayout() const override { return {}; }
  std::string treeItemRecord(Word, Word, std::int32_t) const override { return {}; }
};

}  // namespace

// A single instance, made on first use.
RemoteControls& remoteControls() {
  static NoRemoteControls r;
  return r;
}

}  // namespace orvik::platform
