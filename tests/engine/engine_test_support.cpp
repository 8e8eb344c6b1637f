/*
 * Lets the engine tests decide when repaints run, talk to the pipes as a client and check a saved
 * game. Jobs posted to a HeldTarget queue up until the test runs them, while LoopThread runs its
 * jobs on a thread of its own and becomes the refresh target once its loop is running. The saved
 * game check replays keys on a fresh game and compares the bytes.
 */
#include "engine_test_support.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>

#include "application.h"
#include "keyboard_state.h"

HeldTarget::HeldTarget() : m_owner(std::this_thread::get_id()) {}

void HeldTarget::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.push_back(std::move(job));
  }
  m_posted.notify_all();
}

bool HeldTarget::onOwnThread() const { return std::this_thread::get_id() == m_owner; }

// Takes the two locks one after the other, never nested, so it adds no lock order between the game
// and this target.
void HeldTarget::repaint() {
  std::uint32_t entry = 0;
  {
    std::lock_guard<std::mutex> lock(ApplicationLock());
    entry = TheApplication.userentry;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_repaints.push_back(entry);
}

bool HeldTarget::waitForJob() {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_posted.wait_for(lock, std::chrono::seconds(10), [this] { return !m_jobs.empty(); });
}

// Needs a queued job, so call it after waitForJob returned true. The job runs with the mutex
// released, because it may call post or repaint, which lock it again.
void HeldTarget::runJob() {
  std::function<void()> job;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    job = std::move(m_jobs.front());
    m_jobs.pop_front();
  }
  job();
}

std::vector<std::uint32_t> HeldTarget::repaints() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_repaints;
}

LoopThread::LoopThread() : m_loop([this] { ++m_repaints; }) {
  std::promise<void> running;
  m_thread = std::thread([this, &running] {
    m_loop.post([&running] { running.set_value(); });
    m_loop.run();
  });
  running.get_future().wait();
  runOnLoop([this] { AttachRefreshTarget(&m_loop); });
}

// The order matters: detaching is itself a job and needs the loop still running, and join returns
// only after the loop has been stopped.
LoopThread::~LoopThread() {
  runOnLoop([] { DetachRefreshTarget(); });
  m_loop.stop();
  m_thread.join();
}

void LoopThread::post(std::function<void()> job) { m_loop.post(std::move(job)); }

// Must not be called from the loop's own thread, which would wait for a job that only it can run.
void LoopThread::runOnLoop(const std::function<void()> &job) {
  std::promise<void> done;
  m_loop.post([&] {
    job();
    done.set_value();
  });
  done.get_future().wait();
}

void LoopThread::reattach() {
  runOnLoop([] { DetachRefreshTarget(); });
  runOnLoop([this] { AttachRefreshTarget(&m_loop); });
}

int LoopThread::repaintCount() const { return m_repaints.load(); }

TempDir::TempDir() {
  std::random_device random;
  std::error_code error;
  const auto base = std::filesystem::temp_directory_path(error);
  for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
    const auto candidate = base / ("tallix-engine-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate, error)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
      m_path = candidate.string();
    }
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Gives the owner full rights back first, so a test that took them away from the directory
  // doesn't keep its contents from being removed.
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(m_path, ignored);
}

bool RawClient::tryConnect(const std::string &path, RawClient *client) {
  std::string error;
  auto connection = ConnectPipe(path, std::chrono::milliseconds(1), &error);
  if (!connection) return false;
  *client = RawClient(std::move(connection));
  return true;
}

RawClient RawClient::connectTo(const std::string &path, std::chrono::milliseconds limit) {
  std::string error;
  auto connection = ConnectPipe(path, limit, &error);
  if (!connection) ADD_FAILURE() << error;
  return RawClient(std::move(connection));
}

bool RawClient::send(const std::string &bytes) {
  std::string error;
  return m_connection && m_connection->send(bytes.data(), bytes.size(), std::chrono::seconds(10), &error);
}

std::string RawClient::receive(std::size_t size, std::chrono::milliseconds limit) {
  std::string out;
  std::string error;
  if (m_connection) m_connection->receive(size, limit, &out, &error);
  return out;
}

bool RawClient::closedByPeer(std::chrono::milliseconds limit) {
  std::string out;
  std::string error;
  if (!m_connection || m_connection->receive(1, limit, &out, &error)) return false;
  // A failed receive can also mean that the limit passed, so only a failure without a timeout and
  // without any byte counts as closed.
  return out.empty() && !m_connection->timedOut();
}

bool Eventually(const std::function<bool()> &condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void FreshGame() {
  std::lock_guard<std::mutex> lock(ApplicationLock());
  Keyboard_Init();
  init();
}

int StreamKey(long i) {
  static constexpr int kPattern[] = {62, 31, 63, 31, 64, 31};
  return kPattern[i % 6];
}

// Overwrites the running game, so saved must be a copy. With answered 4 and sent 6 it compares the
// states after 4, 5 and 6 keys and accepts whichever matches.
bool SavedGameFollowsTheStream(const void *saved, long answered, long sent) {
  FreshGame();
  long replayed = 0;
  for (; replayed < answered; ++replayed) KeyPress(StreamKey(replayed));
  for (;; ++replayed) {
    if (std::memcmp(&TheApplication, saved, sizeof TheApplication) == 0) return true;
    if (replayed >= sent) return false;
    KeyPress(StreamKey(replayed));
  }
}
