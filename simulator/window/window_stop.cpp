#include "window_stop.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <cstdlib>
#include <mutex>

#include "stop_events.h"

namespace {

struct Relay {
  std::mutex mutex;
  bool stopRequested = false;       // guarded by mutex
  QPointer<QObject> owner;          // guarded by mutex
  std::function<void()> exit;       // guarded by mutex
  std::function<void()> shutDown;   // guarded by mutex
  bool atExitInstalled = false;     // guarded by mutex
};

Relay &relay() {
  static auto *r = new Relay;  // used from the stop thread and at exit
  return *r;
}

void postExit(Relay &r) {
  if (r.owner && r.exit) QMetaObject::invokeMethod(r.owner.data(), r.exit, Qt::QueuedConnection);
}

// The toolkit calls exit(1) when its display connection breaks ("The X11
// connection broke"), from the window's own thread, with the window still
// there: save as Exit would before the process goes.
void shutDownAtExit() {
  std::function<void()> shutDown;
  {
    std::lock_guard<std::mutex> lock(relay().mutex);
    shutDown = relay().shutDown;
  }
  if (shutDown) shutDown();
}

}  // namespace

void WatchWindowStopEvents() {
  WatchStopEvents([] {
    Relay &r = relay();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.stopRequested = true;
    postExit(r);
  });
}

WindowStopGuard::WindowStopGuard(QObject *owner, std::function<void()> exit, std::function<void()> shutDown) {
  Relay &r = relay();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.owner = owner;
  r.exit = std::move(exit);
  r.shutDown = std::move(shutDown);
  if (!r.atExitInstalled) {
    std::atexit(shutDownAtExit);
    r.atExitInstalled = true;
  }
  if (r.stopRequested) postExit(r);
}

WindowStopGuard::~WindowStopGuard() {
  Relay &r = relay();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.owner = nullptr;
  r.exit = nullptr;
  r.shutDown = nullptr;
}

void WindowStopHandled() { StopEventsHandled(); }
