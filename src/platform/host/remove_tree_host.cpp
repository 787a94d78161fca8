#include <filesystem>
#include <system_error>

#include "platform/remove_tree.h"

namespace orvik::platform {

Status removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // does not follow symbolic links
  if (ec) return fail("remove " + path + ": " + ec.message());
  return {};
}

}  // namespace orvik::platform
