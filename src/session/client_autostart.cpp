#include "base/log.h"
#include "session/client.h"

namespace orvik {

void Client::setAutostart(bool on) {
  if (!autostartSet) return;
  if (auto st = autostartSet(on); !st) log::logf("autostart: %v", st.error());
  // The window's thread never waits for the connection.
  if (autostartReport) tasks_.spawn([this] { autostartReport([this](const Msg& m) { return send(m); }); });
}

}  // namespace orvik
