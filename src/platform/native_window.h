// The agent's top-level window: created docked, fed by its message loop on
// the thread that created it, and the one way for other tasks to reach that
// thread (`post`).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/values.h"

namespace orvik::platform {

class NativeWindow {
 public:
  // Called on the window's thread from its window procedure.
  struct Events {
    std::function<void()> moved;      // the view must learn the new position
    std::function<void()> resized;    // fit the view to the client area
    std::function<void()> activated;  // give the view the focus
    // Where to go when the window moves to a monitor of another dpi, given
    // the system's suggestion; the suggestion itself when unset.
    std::function<Rect(const Rect& suggested)> placeAtNewDpi;
  };

  virtual ~NativeWindow() = default;

  // Registers the class "Orvik" and creates the window "Orvik" at `r`, not
  // yet shown. Failure: "CreateWindowEx failed".
  static Result<std::unique_ptr<NativeWindow>> create(const Rect& r, Events events);

  virtual void* handle() const = 0;  // the HWND on Windows
  virtual void show() = 0;
  virtual Rect clientArea() const = 0;
  virtual Rect frame() const = 0;  // on the screen
  // Queues `f` to run on the window's thread; safe from any task.
  virtual void post(std::function<void()> f) = 0;
  // Asks the window to close (as its close button does); safe from any task.
  virtual void close() = 0;
  // Dispatches the thread's messages until the window is destroyed.
  virtual void runLoop() = 0;
  // Dispatches the thread's messages until `done` holds or the window is
  // destroyed; false in the second case.
  virtual bool pumpUntil(const std::function<bool()>& done) = 0;
};

// The system's dpi (96 when unknown), the primary monitor's work area and the
// work area of the monitor nearest to `r` (empty when none).
int systemDpi();
Rect primaryWorkArea();
Rect workAreaOf(const Rect& r);

// The information box captioned "Orvik", no owner; returns when closed.
void messageBox(const std::string& text);
// The shell's "open" of a URL; its result (32 or less is a failure).
long long shellOpen(const std::string& url);
// Sets an environment variable of this process (the view reads some).
void setProcessEnv(const std::string& name, const std::string& value);

}  // namespace orvik::platform
