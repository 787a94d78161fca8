// The folder rules asked again for the final path of a file the operation has
// opened, so that a link swapped in after the check does not lead elsewhere.
#include <any>
#include <vector>

#include "policy/guard.h"
#include "programs/products.h"
#include "text/winpath.h"

namespace orvik::policy {

bool Guard::readableFinal(const std::string& call, const std::string& finalPath) {
  std::lock_guard<std::mutex> l(mu_);
  // The call's own rule, on the path it really opened.
  std::vector<std::any> args{finalPath};
  if (!checkLocked(GuardQuery{call, nullptr, &args})) return true;
  // A program on a mapped drive or behind a link has files whose final paths
  // name the share or the link's target; MRP-K/S's stricter rules stand as
  // they are.
  if (exes_.empty() || product_ == programs::kMRP) return false;
  return finalUnder(finalPath, read_, *seams_.files);
}

bool Guard::writableFinal(std::string_view finalPath) {
  std::lock_guard<std::mutex> l(mu_);
  return !exes_.empty() && finalUnder(finalPath, {write_}, *seams_.files);
}

std::optional<std::string> Guard::copyTargetFinal(const std::string& finalFolder) {
  std::lock_guard<std::mutex> l(mu_);
  if (exes_.empty()) return "no program is chosen in the app";
  if (copyTargetOK(finalFolder)) return std::nullopt;
  return "CopyDocument: not into the app's or the program's own folder, Windows' or the programs' folders";
}

}  // namespace orvik::policy
