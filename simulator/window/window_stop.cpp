#include "window_stop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <mutex>

#ifdef TALLIX_WINDOW_XCB
#include <QGuiApplication>
#include <xcb/xcb.h>
#endif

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

// Saves as Exit would, once: the window's shutdown guards against a second
// run itself.
void shutDownNow() {
  std::function<void()> shutDown;
  {
    std::lock_guard<std::mutex> lock(relay().mutex);
    shutDown = relay().shutDown;
  }
  if (shutDown) shutDown();
}

bool displayConnectionBroken() {
#ifdef TALLIX_WINDOW_XCB
  if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
    return x11->connection() != nullptr && xcb_connection_has_error(x11->connection()) != 0;
  }
#endif
  return false;
}

// Where the toolkit's lines went before: they still go there.
std::atomic<QtMessageHandler> toolkitLog{nullptr};

// The toolkit calls exit(1) when its display connection breaks ("The X11
// connection broke"), from the window's own thread, with the window still
// there. Left to the exit handlers, the save would meet toolkit parts made
// after the guard (the icon theme and settings cache a message box loaded)
// already destroyed by them, and crash half-way. The toolkit logs the break
// just before it exits: the save runs at that line, with everything whole.
// The exit handler stays for any other exit.
void watchToolkitLog(QtMsgType type, const QMessageLogContext &context, const QString &text) {
  if (QtMessageHandler previous = toolkitLog.load()) previous(type, context, text);
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  if (!qApp || QThread::currentThread() != qApp->thread()) return;
  static bool looking = false;  // the shutdown may log through here too; window thread only
  if (looking) return;
  looking = true;
  if (displayConnectionBroken()) shutDownNow();
  looking = false;
}

void watchToolkitLogOnce() {
  // The toolkit's own handler takes the lines while the previous one is
  // noted.
  toolkitLog = qInstallMessageHandler(nullptr);
  qInstallMessageHandler(watchToolkitLog);
}

void shutDownAtExit() { shutDownNow(); }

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
    watchToolkitLogOnce();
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
