#include "engine_test_support.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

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

LoopThread::~LoopThread() {
  runOnLoop([] { DetachRefreshTarget(); });
  m_loop.stop();
  m_thread.join();
}

void LoopThread::post(std::function<void()> job) { m_loop.post(std::move(job)); }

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
  char pattern[] = "/tmp/tallix-engine-test-XXXXXX";
  const char *made = mkdtemp(pattern);
  m_path = made != nullptr ? made : "";
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(m_path, ignored);
}

int RawClient::tryConnect(const std::string &path, RawClient *client) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
    *client = RawClient(fd);
    return 0;
  }
  const int reason = errno;
  ::close(fd);
  return reason;
}

RawClient RawClient::connectTo(const std::string &path, std::chrono::milliseconds limit) {
  RawClient client;
  Eventually([&] { return tryConnect(path, &client) == 0; }, limit);
  return client;
}

RawClient::RawClient(RawClient &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

RawClient &RawClient::operator=(RawClient &&other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

RawClient::~RawClient() {
  if (m_fd >= 0) ::close(m_fd);
}

bool RawClient::send(const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

std::string RawClient::receive(std::size_t size, std::chrono::milliseconds limit) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (out.size() < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{m_fd, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = ::recv(m_fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

bool RawClient::closedByPeer(std::chrono::milliseconds limit) {
  pollfd fd{m_fd, POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte = 0;
  return ::recv(m_fd, &byte, 1, MSG_DONTWAIT) <= 0;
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
