// An event that lets one waiter through per signal burst: signalling it any
// number of times before the waiter wakes counts once.
#pragma once

#include <condition_variable>
#include <mutex>

class AutoResetEvent {
 public:
  void signal() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_signalled = true;
    }
    m_changed.notify_one();
  }

  void wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_signalled; });
    m_signalled = false;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_signalled = false;
};
