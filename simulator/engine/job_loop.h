// A refresh target without a window: a queue of jobs run on the thread that
// calls run(). The headless program uses it on its main thread, tests on a
// thread of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "refresh_target.h"

class JobLoop : public RefreshTarget {
 public:
  // repaint runs on the loop's thread for every refresh request.
  explicit JobLoop(std::function<void()> repaint);
  ~JobLoop() override;

  void post(std::function<void()> job) override;
  bool onOwnThread() const override;
  void repaint() override;

  // Runs jobs until stop(); calls tick every period in between. The calling
  // thread becomes the loop's own thread.
  void run(std::chrono::milliseconds period = std::chrono::milliseconds(200), const std::function<void()> &tick = {});
  // Any thread; run() returns after the job in progress.
  void stop();

 private:
  std::function<void()> m_repaint;
  mutable std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<std::function<void()>> m_jobs;  // guarded by m_mutex
  bool m_stopping = false;                   // guarded by m_mutex
  std::thread::id m_owner;                   // guarded by m_mutex
};
