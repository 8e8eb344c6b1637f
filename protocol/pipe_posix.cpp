// Local pipes as Unix-domain stream sockets: pipe NAME is the socket
// <pipe directory>/NAME. A lock file beside it (NAME.lock, held with flock
// for the life of the pipe) tells a live owner from a socket file that a
// crashed run left behind: the lock dies with its process, the file does not.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "pipe.h"
#include "pipe_client.h"
#include "pipe_directory.h"
#include "test_bench_protocol.h"

namespace {

// The longest pipe name, so a directory is refused up front when its socket
// paths would not fit into sockaddr_un.
constexpr std::size_t kLongestName = sizeof("Test-Bench5.lock");

std::string systemError(const std::string &what) { return what + ": " + std::strerror(errno); }

// The pipes inject keys, so nobody but this user may reach the directory.
bool checkDirectory(const std::string &dir, std::string *error) {
  if (dir.empty()) {
    *error = "pipe directory: empty path";
    return false;
  }
  if (dir.size() + 1 + kLongestName > sizeof(sockaddr_un{}.sun_path)) {
    *error = "pipe directory " + dir + ": path too long for a socket";
    return false;
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = systemError("pipe directory " + dir + ": cannot create it");
    return false;
  }
  struct stat info {};
  if (lstat(dir.c_str(), &info) != 0) {
    *error = systemError("pipe directory " + dir);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    *error = "pipe directory " + dir + ": not a directory (a symbolic link is not accepted)";
    return false;
  }
  if (info.st_uid != geteuid()) {
    *error = "pipe directory " + dir + ": belongs to user " + std::to_string(info.st_uid) +
             ", not to this user (" + std::to_string(geteuid()) + ")";
    return false;
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *error = "pipe directory " + dir + ": other users can write to it; use chmod 700";
    return false;
  }
  return true;
}

bool fillAddress(const std::string &path, sockaddr_un *address) {
  if (path.size() >= sizeof(address->sun_path)) return false;
  *address = {};
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool peerIsThisUser(int fd) {
#ifdef SO_PEERCRED
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == geteuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  if (getpeereid(fd, &uid, &gid) != 0) return false;
  return uid == geteuid();
#endif
}

// How many clients may wait their turn in the listener's queue. More than
// that are told the pipe is busy and try again within their own limits.
constexpr int kQueueLength = 64;

class SocketPipe final : public LocalPipe {
 public:
  SocketPipe(std::string path, int listenFd, int lockFd, const int wake[2], ino_t inode)
      : m_path(std::move(path)),
        m_listen(listenFd),
        m_lock(lockFd),
        m_wakeRead(wake[0]),
        m_wakeWrite(wake[1]),
        m_inode(inode) {}

  ~SocketPipe() override {
    shutDown();
    dropConnection();
    ::close(m_listen);
    ::close(m_lock);
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
  }

  long read(std::uint8_t *buffer, std::size_t size) override {
    if (m_noInput.load() || !takeClient()) return -1;
    for (;;) {
      const ssize_t got = ::recv(m_conn, buffer, size, 0);
      if (got > 0) return static_cast<long>(got);
      if (got < 0 && errno == EINTR) continue;
      // The end of the reading a stop made is not the client's leaving:
      // answers may still be written to it.
      if (got == 0 && m_noInput.load()) return -1;
      markGone();
      return -1;
    }
  }

  bool write(const void *data, std::size_t size) override {
    if (!takeClient()) return false;
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    while (size > 0) {
      const ssize_t sent = ::send(m_conn, bytes, size, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) {
        markGone();
        return false;
      }
      bytes += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  bool waitForClient(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (m_noInput.load()) return false;
      if (takeClient()) return true;
      if (m_state.load() != kListening) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1 << 30))) == 0) return false;
    }
  }

  bool clientGone() const override { return m_state.load() == kGone; }

  bool waitForBytes(std::chrono::milliseconds limit) override {
    if (m_state.load() != kConnected || m_noInput.load()) return true;
    pollfd fds[2] = {{m_conn, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(limit.count(), 1 << 30)));
    return ready != 0;
  }

  bool othersWaiting() const override {
    pollfd listener = {m_listen, POLLIN, 0};
    return ::poll(&listener, 1, 0) > 0 && (listener.revents & POLLIN) != 0;
  }

  void letClientGo() override {
    std::lock_guard<std::mutex> lock(m_connMutex);
    if (m_conn >= 0) ::shutdown(m_conn, SHUT_RDWR);
  }

  void nextClient() override {
    int expected = kGone;
    if (!m_state.compare_exchange_strong(expected, kListening)) return;
    dropConnection();
  }

  bool reachable() const override {
    struct stat info {};
    return !m_shut.load() && ::lstat(m_path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == m_inode;
  }

  void stopReading() override {
    if (m_noInput.exchange(true)) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(m_wakeWrite, &byte, 1);
    // A read in progress returns; the client can still read what is written.
    std::lock_guard<std::mutex> lock(m_connMutex);
    if (m_conn >= 0) ::shutdown(m_conn, SHUT_RD);
  }

  void shutDown() override {
    if (m_shut.exchange(true)) return;
    m_state.store(kShut);
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(m_wakeWrite, &byte, 1);
    {
      std::lock_guard<std::mutex> lock(m_connMutex);
      if (m_conn >= 0) ::shutdown(m_conn, SHUT_RDWR);
    }
    // The name goes free now, not when the last user lets go of the object,
    // so a pipe of the same name can be created at once. Only our own
    // socket file is removed: after a lost directory the name may be
    // another pipe's by now.
    if (reachableName()) ::unlink(m_path.c_str());
    ::flock(m_lock, LOCK_UN);
  }

 private:
  enum State { kListening, kConnected, kGone, kShut };

  bool reachableName() const {
    struct stat info {};
    return ::lstat(m_path.c_str(), &info) == 0 && info.st_ino == m_inode;
  }

  // Takes the next waiting client without blocking. The listener stays
  // open, so clients that come meanwhile wait in its queue for their turn.
  bool takeClient() {
    const int state = m_state.load();
    if (state == kConnected) return true;
    if (state != kListening || m_noInput.load()) return false;
    for (;;) {
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return false;
      if (!peerIsThisUser(fd)) {
        ::close(fd);
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(m_connMutex);
        m_conn = fd;
      }
      int expected = kListening;
      if (!m_state.compare_exchange_strong(expected, kConnected)) {
        ::shutdown(fd, SHUT_RDWR);  // shut down meanwhile
        return false;
      }
      return true;
    }
  }

  void markGone() {
    int expected = kConnected;
    m_state.compare_exchange_strong(expected, kGone);
  }

  void dropConnection() {
    std::lock_guard<std::mutex> lock(m_connMutex);
    if (m_conn >= 0) ::close(m_conn);
    m_conn = -1;
  }

  const std::string m_path;
  const int m_listen;  // non-blocking; open for the life of the pipe
  const int m_lock;
  const int m_wakeRead;
  const int m_wakeWrite;
  const ino_t m_inode;  // of the socket file, to tell it from a newcomer's
  // The client's socket: changed only by the serving thread, under the
  // mutex, so shutDown never touches a closed (or reused) descriptor.
  std::mutex m_connMutex;
  int m_conn = -1;
  std::atomic<int> m_state{kListening};
  std::atomic<bool> m_shut{false};
  std::atomic<bool> m_noInput{false};  // stopReading was called
};

}  // namespace

bool SetPipeDirectory(const std::string &dir, std::string *error) {
  const std::string path = dir.empty() ? DefaultPipeDirectory() : dir;
  std::string reason;
  if (!checkDirectory(path, &reason)) {
    if (error != nullptr) *error = reason;
    return false;
  }
  KeepPipeDirectory(path);
  return true;
}

std::unique_ptr<LocalPipe> CreateLocalPipe(const std::string &name, std::string *error) {
  std::string reason;
  auto fail = [&](const std::string &why) -> std::unique_ptr<LocalPipe> {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  const std::string dir = PipeDirectory();
  if (!checkDirectory(dir, &reason)) return fail(reason);
  const std::string path = dir + "/" + name;
  sockaddr_un address{};
  if (!fillAddress(path, &address)) return fail(path + ": path too long for a socket");

  const std::string lockPath = path + ".lock";
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return fail(systemError(lockPath));
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd);
    return fail(path + ": in use by another simulator");
  }
  ::unlink(path.c_str());  // left by a run that crashed, since nobody holds the lock

  const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd < 0) {
    ::close(lockFd);
    return fail(systemError("socket"));
  }
  if (::bind(listenFd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(listenFd, kQueueLength) != 0) {
    reason = systemError(path);
    ::close(listenFd);
    ::close(lockFd);
    return fail(reason);
  }
  ::chmod(path.c_str(), 0600);
  struct stat info {};
  ::lstat(path.c_str(), &info);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    reason = systemError("pipe");
    ::unlink(path.c_str());
    ::close(listenFd);
    ::close(lockFd);
    return fail(reason);
  }
  return std::make_unique<SocketPipe>(path, listenFd, lockFd, wake, info.st_ino);
}
