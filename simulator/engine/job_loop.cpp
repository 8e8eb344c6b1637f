#include "job_loop.h"

JobLoop::JobLoop(std::function<void()> repaint) : m_repaint(std::move(repaint)), m_owner(std::this_thread::get_id()) {}

JobLoop::~JobLoop() {
  // Jobs still queued are dropped unrun; a refresh request among them is
  // released by the drop.
  std::deque<std::function<void()>> left;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    left.swap(m_jobs);
  }
}

// Both notify under the lock: once run() has seen the change it may return
// and the loop may be destroyed, so the notifying thread must be done with
// the condition variable by then.
void JobLoop::post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_jobs.push_back(std::move(job));
  m_posted.notify_one();
}

bool JobLoop::onOwnThread() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_owner == std::this_thread::get_id();
}

void JobLoop::repaint() {
  if (m_repaint) m_repaint();
}

void JobLoop::run(std::chrono::milliseconds period, const std::function<void()> &tick) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_owner = std::this_thread::get_id();
  auto nextTick = std::chrono::steady_clock::now() + period;
  while (!m_stopping) {
    if (m_jobs.empty()) {
      m_posted.wait_until(lock, nextTick, [this] { return m_stopping || !m_jobs.empty(); });
    }
    if (!m_jobs.empty()) {
      std::function<void()> job = std::move(m_jobs.front());
      m_jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // releases what the job holds before the loop waits again
      lock.lock();
    }
    if (std::chrono::steady_clock::now() >= nextTick) {
      nextTick = std::chrono::steady_clock::now() + period;
      if (tick) {
        lock.unlock();
        tick();
        lock.lock();
      }
    }
  }
  m_stopping = false;
}

void JobLoop::stop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stopping = true;
  m_posted.notify_all();
}
