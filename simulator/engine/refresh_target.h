// The refresh request: a worker asks the window (or the headless program, or
// a test) to repaint the LCD and waits until it has.
#pragma once

#include <functional>

#include "test_bench_protocol.h"

// What a refresh request is delivered to. The engine calls post() from its
// worker threads and repaint() only on the target's own thread.
class RefreshTarget {
 public:
  virtual ~RefreshTarget() = default;
  // Runs job later on the target's own thread. Callable from any thread.
  virtual void post(std::function<void()> job) = 0;
  // True when the calling thread is the target's own thread.
  virtual bool onOwnThread() const = 0;
  // Repaints from LcdMemory (taking the application lock to read it).
  virtual void repaint() = 0;
};

// Remembers the target. Call on the target's own thread before start-up.
void AttachRefreshTarget(RefreshTarget *target);
// Forgets the target. Call on the target's own thread; it never waits for a
// worker, and a refresh request in flight returns without repainting.
void DetachRefreshTarget();

// Asks the target to repaint and returns once it has (or once it is gone).
// On the target's own thread the repaint runs at once. Never call with the
// application lock held.
void RequestRefresh();
// The dialog's character channel: kRefreshCode repaints, anything else is
// InjectKey.
void HandleCharacter(int code);
