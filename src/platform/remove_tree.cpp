/*
 * Retries a failing removeTree, sleeping through the caller's function between tries.
 */
#include "platform/remove_tree.h"

namespace orvik::platform {

Status removeTreePatiently(const std::string& path, const std::function<void(std::chrono::milliseconds)>& sleep) {
  Status st = removeTree(path);
  // The first try is above; the loop adds up to four more and stops at the first success.
  for (int attempt = 1; !st && attempt < 5; ++attempt) {
    sleep(std::chrono::milliseconds(200 * attempt));
    st = removeTree(path);
  }
  return st;
}

}  // namespace orvik::platform
