// Where the window sits: docked at the right edge of the work area, and kept
// inside a monitor's work area when it moves to another dpi.
#pragma once

#include <cstdint>

#include "base/values.h"

namespace orvik::window {

bool isEmpty(const Rect& r);

// The window's rectangle at `dpi` in `workArea`: a third of the width but at
// least 420 pixels at 96 dpi (scaled), never wider than the area, full height,
// at the right edge.
Rect docked(int dpi, const Rect& workArea);

// `r` moved (and shrunk where needed) into `area`; `r` itself when the area
// is empty.
Rect within(const Rect& r, const Rect& area);

}  // namespace orvik::window
