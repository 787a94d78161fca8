// The entry point of orvik-mcp.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "startup/startup.h"

#ifdef ORVIK_TEST_VIEW
#include "platform/fs.h"
#include "platform/standin_view.h"
#endif

namespace orvik {
extern const char kVersion[];
extern const char kBuild[];
}  // namespace orvik

namespace {

int run(std::vector<std::string> args) {
  // Window rectangles, cursor positions and pictures all in physical pixels.
  orvik::platform::declareDpiAware();
  orvik::StartupIO io{
      [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); std::fflush(stdout); },
      [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); std::fflush(stderr); },
  };
#ifdef ORVIK_TEST_VIEW
  // The test build: a stand-in view that records to, and takes page events
  // from, files in the data folder.
  if (auto dir = orvik::dataFolderPath()) {
    orvik::platform::useWebView(orvik::platform::standinWebView(
        {orvik::platform::joinPath(*dir, "testview-record.txt"), orvik::platform::joinPath(*dir, "testview-events.txt")}));
  }
#endif
  return orvik::runAgent(args, {orvik::kVersion, orvik::kBuild}, io, orvik::CancelToken());
}

}  // namespace

#ifdef _WIN32
#include "platform/win/text_win.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(orvik::platform::toUtf8(argv[i]));
  return run(std::move(args));
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
