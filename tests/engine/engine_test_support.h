// Test support for the engine: refresh targets the tests can steer, a
// socket client, temporary directories.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "job_loop.h"
#include "pipe_client.h"
#include "application_lock.h"
#include "key_path.h"
#include "refresh_target.h"
#include "state_file.h"
#include "test_bench.h"

// A target whose own thread is the test's thread: posted jobs wait until the
// test runs them, so a worker can be held inside its refresh request.
class HeldTarget : public RefreshTarget {
 public:
  HeldTarget();
  void post(std::function<void()> job) override;
  bool onOwnThread() const override;
  void repaint() override;

  // Waits (bounded) for the next posted job; false when none came.
  bool waitForJob();
  // Runs the oldest posted job.
  void runJob();
  // userentry as each repaint saw it.
  std::vector<std::uint32_t> repaints() const;

 private:
  std::thread::id m_owner;
  mutable std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<std::function<void()>> m_jobs;
  std::vector<std::uint32_t> m_repaints;
};

// A JobLoop running on a thread of its own, attached as the refresh target.
class LoopThread {
 public:
  LoopThread();
  ~LoopThread();
  // Runs job on the loop's thread later.
  void post(std::function<void()> job);
  // Runs job on the loop's thread and waits for it.
  void runOnLoop(const std::function<void()> &job);
  int repaintCount() const;
  // Detaches and attaches the loop again, on the loop's thread.
  void reattach();

 private:
  std::atomic<int> m_repaints{0};
  JobLoop m_loop;
  std::thread m_thread;
};

// A fresh directory under the system's temporary directory, removed with
// its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string &path() const { return m_path; }
  // Where this test's pipes live: the directory itself on POSIX; on Windows,
  // whose pipes have no directory, a prefix of its own in the pipe namespace.
  std::string pipeDirectory() const;

 private:
  std::string m_path;
};

// A client of a local pipe, through the protocol library's connection.
class RawClient {
 public:
  // Tries while the pipe is missing or busy, up to the limit.
  static RawClient connectTo(const std::string &path, std::chrono::milliseconds limit = std::chrono::seconds(10));
  RawClient() = default;

  bool connected() const { return m_connection != nullptr; }
  bool send(const std::string &bytes);
  // Exactly size bytes, or fewer when the peer closed or the limit passed.
  std::string receive(std::size_t size, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // True when the peer closed the connection (end of stream or reset)
  // within the limit, before sending anything more.
  bool closedByPeer(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // One short attempt; true when it connected.
  static bool tryConnect(const std::string &path, RawClient *client);

 private:
  explicit RawClient(std::unique_ptr<PipeConnection> connection) : m_connection(std::move(connection)) {}
  std::unique_ptr<PipeConnection> m_connection;
};

// Polls condition until it holds or the limit passes.
bool Eventually(const std::function<bool()> &condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Resets keyboard and game as a fresh start does.
void FreshGame();

// The key stream of the stop tests: digits and compares, so that the try
// counter tells apart every prefix that ends at a different compare.
int StreamKey(long i);
// Whether saved (the bytes of a state file) is the fresh game after the
// first answered keys of the stream, or after some of the keys sent after
// them, which the stop may have taken unanswered. Replays the keys through
// the shared game code.
bool SavedGameFollowsTheStream(const void *saved, long answered, long sent);
