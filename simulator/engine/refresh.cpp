// The refresh request: a worker asks the target to repaint and waits until
// it has, or until the target is detached.
//
// Two locks keep this free of use-after-free and of deadlock. postMutex is
// held while a worker hands a job to the target, so DetachRefreshTarget
// cannot return (and the target cannot be destroyed) in the middle of a
// post(); it is never held while waiting. stateMutex guards the completion
// flags and is what a worker waits on; detaching bumps the generation, which
// releases every waiting worker at once.
#include <condition_variable>
#include <memory>

#include "key_path.h"
#include "refresh_target.h"

namespace {

struct Channel {
  std::mutex postMutex;
  std::mutex stateMutex;
  std::condition_variable finished;
  RefreshTarget *target = nullptr;  // written under both mutexes
  std::uint64_t generation = 0;     // written under both mutexes
};

Channel &channel() {
  static auto *c = new Channel;  // outlives the worker threads
  return *c;
}

struct RequestState {
  bool done = false;  // guarded by stateMutex
};

// Travels inside the posted job. It marks the request done when the job has
// run, and also when the target drops the job without running it.
class Completion {
 public:
  explicit Completion(std::shared_ptr<RequestState> state) : m_state(std::move(state)) {}
  ~Completion() { complete(); }
  Completion(const Completion &) = delete;
  Completion &operator=(const Completion &) = delete;

  void complete() {
    Channel &ch = channel();
    std::lock_guard<std::mutex> lock(ch.stateMutex);
    m_state->done = true;
    ch.finished.notify_all();
  }

 private:
  std::shared_ptr<RequestState> m_state;
};

RefreshTarget *targetOfGeneration(std::uint64_t generation) {
  Channel &ch = channel();
  std::lock_guard<std::mutex> lock(ch.stateMutex);
  return ch.generation == generation ? ch.target : nullptr;
}

void setTarget(RefreshTarget *target) {
  Channel &ch = channel();
  std::lock_guard<std::mutex> postLock(ch.postMutex);
  std::lock_guard<std::mutex> stateLock(ch.stateMutex);
  ch.target = target;
  ++ch.generation;
  ch.finished.notify_all();
}

}  // namespace

void AttachRefreshTarget(RefreshTarget *target) { setTarget(target); }

void DetachRefreshTarget() { setTarget(nullptr); }

void RequestRefresh() {
  Channel &ch = channel();
  auto state = std::make_shared<RequestState>();
  std::uint64_t generation = 0;
  {
    std::unique_lock<std::mutex> postLock(ch.postMutex);
    RefreshTarget *target = ch.target;
    if (target == nullptr) return;
    if (target->onOwnThread()) {
      postLock.unlock();
      target->repaint();
      return;
    }
    {
      std::lock_guard<std::mutex> stateLock(ch.stateMutex);
      generation = ch.generation;
    }
    auto completion = std::make_shared<Completion>(state);
    // The job runs on the target's thread, where detaching also happens, so
    // the target it finds attached stays alive while it repaints.
    target->post([completion, generation] {
      if (RefreshTarget *current = targetOfGeneration(generation)) current->repaint();
      completion->complete();
    });
  }
  std::unique_lock<std::mutex> stateLock(ch.stateMutex);
  ch.finished.wait(stateLock, [&] { return state->done || ch.generation != generation; });
}

void HandleCharacter(int code) {
  if (code == kRefreshCode) {
    RequestRefresh();
  } else {
    InjectKey(code);
  }
}
