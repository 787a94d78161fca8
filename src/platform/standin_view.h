// A stand-in for the web view, for a test build of the complete agent where no
// WebView2 runtime exists. It records what the agent gives it to a file, and
// takes page events from another file that a test appends lines to:
//   navigate 0|1 URI    a navigation (1: the user started it)
//   frame 0|1 URI       a frame's navigation
//   newwindow 0|1 URI   a request for a new window
//   message TEXT        a text posted by the page
//   close               the user closes the window
// Each record line is a word and a JSON value: create, settings, script,
// navigate, string, visible, bounds, focus, cancel, newwindow, post, outside,
// message.
#pragma once

#include <string>

#include "platform/web_view.h"

namespace orvik::platform {

struct StandinViewFiles {
  std::string record;  // appended to
  std::string events;  // read from its start, line by line as they come
};

WebViewPlatform standinWebView(const StandinViewFiles& files);

}  // namespace orvik::platform
