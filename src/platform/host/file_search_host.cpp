#include "platform/file_search.h"

namespace orvik::platform {
namespace {

// Linux has no Windows drives: every path is missing to the reads. Nor has
// it Windows links, so a path is its own final form (the file operations
// judge the real file they open through its handle).
class NoDrives final : public FileSearch {
 public:
  Result<std::vector<std::string>> list(const std::string& folder) override { return missing(folder); }
  Result<FileFacts> stat(const std::string& path) override { return missing(path); }
  Result<std::string> read(const std::string& path) override { return missing(path); }
  Result<std::string> finalPath(const std::string& path) override { return path; }
  std::string uncPath(const std::string& path) override { return path; }

 private:
  static Error missing(const std::string& path) { return Error(path + ": the file does not exist", true); }
};

}  // namespace

FileSearch& systemFiles() {
  static NoDrives files;
  return files;
}

}  // namespace orvik::platform
