/*
 * Turns stop signals into a shared flag and killed child processes. The signals are blocked and a
 * watcher thread collects them with sigtimedwait, so the work runs in an ordinary thread, where a
 * mutex may be locked, unlike in a signal handler.
 */
#include "scenario_interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<pid_t> children;    // guarded by mutex
  bool interrupted = false;    // guarded by mutex
  bool watching = false;       // guarded by mutex
  std::thread watcher;
  sigset_t previousMask{};
};

Shared &shared() {
  static Shared instance;
  return instance;
}

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void interrupt() {
  Shared &s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.interrupted = true;
  for (const pid_t pid : s.children) ::kill(pid, SIGKILL);
  s.changed.notify_all();
}

// sigtimedwait in short slices, so the destructor can end the watch.
void watch() {
  const sigset_t set = stopSignals();
  const timespec slice{0, 50 * 1000 * 1000};
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(shared().mutex);
      if (!shared().watching) return;
    }
    // A timeout gives -1 and the loop looks at watching again, so ending the watch can take about
    // 50 ms.
    if (sigtimedwait(&set, nullptr, &slice) > 0) interrupt();
  }
}

}  // namespace

InterruptWatch::InterruptWatch() {
  Shared &s = shared();
  const sigset_t set = stopSignals();
  // Must precede the thread's start, so that the watcher inherits the mask; a thread with these
  // signals unblocked could receive one and let its default action end the process.
  pthread_sigmask(SIG_BLOCK, &set, &s.previousMask);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.watching = true;
    s.interrupted = false;
  }
  s.watcher = std::thread(watch);
}

InterruptWatch::~InterruptWatch() {
  Shared &s = shared();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.watching = false;
  }
  // Joined with the mutex released: the watcher locks it to see that watching is false, so holding
  // it here would deadlock.
  s.watcher.join();
  pthread_sigmask(SIG_SETMASK, &s.previousMask, nullptr);
}

bool Interrupted() {
  std::lock_guard<std::mutex> lock(shared().mutex);
  return shared().interrupted;
}

bool SleepUnlessInterrupted(std::chrono::milliseconds duration) {
  Shared &s = shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  return !s.changed.wait_for(lock, duration, [&s] { return s.interrupted; });
}

void RegisterChild(pid_t pid) {
  Shared &s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.children.insert(pid);
  // Covers a child started as the signal came: interrupt() has already walked the set, so this one
  // is killed here.
  if (s.interrupted) ::kill(pid, SIGKILL);
}

void UnregisterChild(pid_t pid) {
  std::lock_guard<std::mutex> lock(shared().mutex);
  shared().children.erase(pid);
}
