/*
 * Builds a FileBounds whose five checks each forward to the policy guard captured by reference.
 * The allowed check passes the path as the only argument of a GuardQuery and asks the guard's
 * general check.
 */
#include "desktop/guarded_files.h"

#include <any>
#include <vector>

namespace orvik::desk {

FileBounds guardedFiles(policy::Guard& guard) {
  FileBounds b;
  b.readable = [&guard](const std::string& call, const std::string& p) { return guard.readableFinal(call, p); };
  b.writable = [&guard](const std::string& p) { return guard.writableFinal(p); };
  b.copyTarget = [&guard](const std::string& folder) { return guard.copyTargetFinal(folder); };
  b.opened = [&guard](const std::string& call, const std::string& p) { return guard.checkOpened(call, p); };
  b.allowed = [&guard](const std::string& call, const std::string& path) {
    std::vector<std::any> args{path};
    return guard.check(GuardQuery{call, nullptr, &args});
  };
  return b;
}

}  // namespace orvik::desk
