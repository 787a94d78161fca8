// The window and control operations of the call table, and the dispatcher's
// desktop facilities they provide (window facts, the quick text read and the
// control under a point).
#pragma once

#include "calls/action.h"
#include "calls/desktop.h"
#include "desktop/windows.h"

namespace orvik::desk {

// Fills `d`'s window facilities from `w`.
void provideWindowFacilities(Desktop& d, Windows& w);
// Adds Info, ChildInfos, TopWindowInfos, IsUnicode, TopChild, WindowAtPoint,
// ControlText, SetControlText, Responsive, SendTimeout, Post, ListBoxText,
// ListBoxTexts and Scroll, reading through `w`.
void addWindowOperations(CallTable& t, Windows& w);

}  // namespace orvik::desk
