// The input, focus and capture operations of the call table, and the
// dispatcher's facilities they provide (the focused window, the key strokes
// that release modifiers, the input-desktop check of the Remote Desktop
// hint).
#pragma once

#include "calls/action.h"
#include "calls/desktop.h"
#include "desktop/capture.h"
#include "desktop/focus.h"
#include "desktop/input.h"

namespace orvik::desk {

// Fills `d`'s focusedWindow, sendKeys and inputDesktopReady from `in`.
void provideInputFacilities(Desktop& d, Input& in);
// Adds InputDesktopReady, SendKeys, SendKeysTo, ClickAt, ClickAtIf,
// WheelAt, KeyboardLayout, LoadKeyboardLayout, Pause and WaitCalm.
void addInputOperations(CallTable& t, Input& in);
// Adds ForegroundWindow, FocusedWindow, SetForegroundWindow, BringToFront,
// RaiseWindow and FocusWindow.
void addFocusOperations(CallTable& t, Input& in, Focus& f);
// Adds CaptureOrScreen, SystemMetric, ScreenDPI and MonitorDPI.
void addCaptureOperations(CallTable& t, Capture& c);

// The platform's input, focus and capture, over windows().
Input& input();
Focus& focus();
Capture& capture();

}  // namespace orvik::desk
