// Ctrl-C on Windows: a console control handler sets the flag the workers
// and waits look at. No target processes are started on Windows yet, so
// there are none to kill.
#include "scenario_interrupt.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>

namespace {

struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool interrupted = false;  // guarded by mutex
};

Shared &shared() {
  static Shared instance;
  return instance;
}

BOOL WINAPI onControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  std::lock_guard<std::mutex> lock(shared().mutex);
  shared().interrupted = true;
  shared().changed.notify_all();
  return TRUE;
}

}  // namespace

InterruptWatch::InterruptWatch() {
  {
    std::lock_guard<std::mutex> lock(shared().mutex);
    shared().interrupted = false;
  }
  SetConsoleCtrlHandler(onControl, TRUE);
}

InterruptWatch::~InterruptWatch() { SetConsoleCtrlHandler(onControl, FALSE); }

bool Interrupted() {
  std::lock_guard<std::mutex> lock(shared().mutex);
  return shared().interrupted;
}

bool SleepUnlessInterrupted(std::chrono::milliseconds duration) {
  Shared &s = shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  return !s.changed.wait_for(lock, duration, [&s] { return s.interrupted; });
}

void RegisterChild(pid_t) {}
void UnregisterChild(pid_t) {}
