// Starting the agent when the Windows user signs in. The user's choice is a
// marker file in the data folder (its presence means "off"); Windows is told
// through the user's Run entry, and Windows' own switch for that entry (the
// StartupApproved value) is read and cleared.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "base/result.h"
#include "platform/registry.h"
#include "session/msg.h"

namespace orvik {

class Autostart {
 public:
  static constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  static constexpr const char* kApprovedKey =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
  static constexpr const char* kMarker = "mcp-autostart-off";

  // `dir` is the data folder, where the marker lives.
  explicit Autostart(std::string dir);
  Autostart(const Autostart&) = delete;
  Autostart& operator=(const Autostart&) = delete;

  std::string name = "Orvik MCP";
  // The entry of earlier versions; it goes whenever autostart is turned on.
  std::string old = "Orvik agent-mcp";
  std::string dir;
  // For tests: the registry and the running executable's full path.
  platform::UserRegistry* registry;
  std::function<Result<std::string>()> executable;

  // Makes the registry agree with the marker; a failure is logged. Start-up
  // calls it when the "autostart" option is true.
  void apply();
  // The user's choice from the window.
  Status set(bool on);
  // Whether Windows will start the agent at the next sign-in.
  bool on();
  // Tells the server the state: an "autostart" message with "on" or "off".
  void report(const std::function<bool(const Msg&)>& send);

 private:
  Status write(bool on);
  bool readOn();
  std::string markerPath() const;

  std::mutex mu_;   // every change and reading of the registry state
  std::mutex smu_;  // reports, so that two never interleave
};

}  // namespace orvik
