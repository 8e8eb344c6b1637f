// The ways the window is ended other than its own Exit command, each made to
// end it as Exit does (the engine stops taking input, the keys taken finish,
// the game is saved, then the window settings): the system's stop requests
// (SIGTERM, SIGINT, SIGHUP, SIGQUIT; the console's events on Windows), and
// the display going away, after which the toolkit ends the process itself.
// Only SIGKILL (or a crash) still ends it without saving.
#pragma once

#include <functional>

class QObject;

// Call once, before the toolkit starts any thread of its own: on POSIX the
// signals are blocked here and taken by a thread of their own.
void WatchWindowStopEvents();

// While alive: a stop request (also one that came before) runs exit on
// owner's thread; a display connection found broken (the toolkit logs it,
// then ends the process) runs shutDown at once, on the window's thread; and
// an exit of the process from anywhere else first runs shutDown on the
// thread that exits.
class WindowStopGuard {
 public:
  WindowStopGuard(QObject *owner, std::function<void()> exit, std::function<void()> shutDown);
  ~WindowStopGuard();
  WindowStopGuard(const WindowStopGuard &) = delete;
  WindowStopGuard &operator=(const WindowStopGuard &) = delete;
};

// After the shutdown: a console being closed (Windows) waits for this.
void WindowStopHandled();
