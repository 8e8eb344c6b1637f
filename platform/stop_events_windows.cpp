// The console's stop events. Windows runs the handler on a thread of its
// own. Ctrl+C and Ctrl+Break only ask the program to stop; after a close,
// log-off or shutdown event the process is ended as soon as the handler
// returns (and after about five seconds in any case), so the handler holds
// on until the game is saved.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

#include "stop_events.h"
#include "stop_events_windows.h"

const char kStopEventNames[] = "Ctrl+C, Ctrl+Break or closing the console";

namespace {

constexpr DWORD kSaveGrace = 4500;  // ms, inside the system's five seconds

struct Watch {
  std::function<void()> onStop;
  std::atomic<bool> stopped{false};
  HANDLE handled = nullptr;
};

Watch &watch() {
  static auto *w = new Watch;  // outlives main: the handler may still run
  return *w;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  Watch &w = watch();
  if (!w.onStop) return FALSE;  // not watching
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  if (!w.stopped.exchange(true)) w.onStop();
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) WaitForSingleObject(w.handled, kSaveGrace);
  return TRUE;
}

}  // namespace

int HandleConsoleEvent(unsigned long event) { return onConsoleEvent(event); }

void WatchStopEvents(std::function<void()> onStop) {
  Watch &w = watch();
  w.onStop = std::move(onStop);
  w.handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A program started in a process group of its own (as job runners do)
  // begins with Ctrl+C ignored; it is a stop request here all the same.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void StopEventsHandled() {
  if (watch().handled != nullptr) SetEvent(watch().handled);
}
