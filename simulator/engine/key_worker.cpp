// Key injection on the window thread and the key worker that hands queued
// keys to the game.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "application.h"
#include "auto_reset_event.h"
#include "key_progress.h"
#include "keyboard_state.h"
#include "application_lock.h"
#include "key_path.h"
#include "refresh_target.h"

namespace {

AutoResetEvent &keyEvent() {
  static auto *event = new AutoResetEvent;  // outlives the worker thread
  return *event;
}

// How far the worker has come with the keys the window queued. A key is
// counted as queued after it is in the ring, so a ring found empty means
// every key counted before that look has been taken: that also settles keys
// the ring dropped when full or lost to Keyboard_Init.
struct Progress {
  std::mutex mutex;
  std::uint64_t queued = 0;   // guarded by mutex
  std::uint64_t handled = 0;  // guarded by mutex
  bool workerRunning = false;  // guarded by mutex
  std::deque<std::pair<std::uint64_t, std::function<void()>>> waiting;  // guarded by mutex
};

Progress &progress() {
  static auto *p = new Progress;  // outlives the worker thread
  return *p;
}

// Under the mutex, so jobs keep their order against a caller that finds
// nothing waiting and runs its job at once.
void runReadyJobs(Progress &p) {
  while (!p.waiting.empty() && p.waiting.front().first <= p.handled) {
    std::function<void()> job = std::move(p.waiting.front().second);
    p.waiting.pop_front();
    job();
  }
}

std::uint64_t queuedKeys() {
  Progress &p = progress();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.queued;
}

void keyHandled() {
  Progress &p = progress();
  std::lock_guard<std::mutex> lock(p.mutex);
  ++p.handled;
  runReadyJobs(p);
}

void ringDrained(std::uint64_t queuedBefore) {
  Progress &p = progress();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.handled = std::max(p.handled, queuedBefore);
  runReadyJobs(p);
}

[[noreturn]] void keyWorker() {
  for (;;) {
    keyEvent().wait();
    for (;;) {
      const std::uint64_t queuedBefore = queuedKeys();
      const int code = KeyBuffGetKey();
      if (code == -1) {
        ringDrained(queuedBefore);
        break;
      }
      KeyPressLocked(code);
      keyHandled();
    }
    // One redraw and one repaint per wake-up, however many keys it handled.
    UpdateScreenLocked();
    RequestRefresh();
  }
}

}  // namespace

void InjectKey(int code) {
  System.KeysDown |= KeyCodeMask(code);
  KeyBuffPutKey(code);
  {
    Progress &p = progress();
    std::lock_guard<std::mutex> lock(p.mutex);
    ++p.queued;
  }
  keyEvent().signal();
}

void AfterQueuedKeys(std::function<void()> job) {
  Progress &p = progress();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (!p.workerRunning || (p.waiting.empty() && p.handled >= p.queued)) {
    job();
    return;
  }
  p.waiting.emplace_back(p.queued, std::move(job));
}

bool WaitForQueuedKeys(std::chrono::milliseconds limit) {
  // Shared: the job may still run after a wait that gave up.
  auto done = std::make_shared<std::promise<void>>();
  AfterQueuedKeys([done] { done->set_value(); });
  return done->get_future().wait_for(limit) == std::future_status::ready;
}

void ReleaseKey(int code) { System.KeysDown &= ~KeyCodeMask(code); }

void StartKeyWorker() {
  static std::once_flag started;
  std::call_once(started, [] {
    keyEvent();
    {
      Progress &p = progress();
      std::lock_guard<std::mutex> lock(p.mutex);
      p.workerRunning = true;
    }
    std::thread(keyWorker).detach();
  });
}
