// Starts the imitation program (through its launcher, so it has a parent of
// its own) and reads the handles and ids it writes. Every wait is bounded.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "base/values.h"

namespace orvik::test {

class Imitation {
 public:
  // Empty when the program is not built next to the tests.
  static std::wstring launcherPath();

  // Starts it with the extra arguments; false (and `error`) when it did not
  // come up within 20 s.
  bool start(const std::wstring& extra = L"");
  ~Imitation();

  Win win(const std::string& name) const;
  std::uint32_t number(const std::string& name) const;
  // The message log so far.
  std::string log() const;
  // Waits (at most 5 s) until the log holds `line`.
  bool waitForLog(const std::string& line) const;
  HANDLE launcherProcess() const { return launcher_; }

  std::string error;

 private:
  std::wstring dir_;
  std::map<std::string, std::string> info_;
  HANDLE launcher_ = nullptr;
};

}  // namespace orvik::test
