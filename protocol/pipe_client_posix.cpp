// Pipe clients over Unix-domain stream sockets: pipe NAME is the socket
// <pipe directory>/NAME. The socket stays non-blocking so that every wait
// is a poll with the caller's limit.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "pipe_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Pauses between connection attempts double from the first value and stop at the second: 1, 2, 4,
// 8, 16, then 20 ms each time.
constexpr milliseconds kFirstRetry{1};
constexpr milliseconds kLongestRetry{20};

milliseconds atLeastOne(milliseconds limit) { return std::max(limit, milliseconds(1)); }

// Milliseconds left until deadline for poll: 0 once it has passed.
int msLeft(Clock::time_point deadline) {
  // Rounded up, so 0.3 ms left gives 1; rounding down would hand poll a 0 and end the wait early.
  // The cap keeps a very long limit within int.
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

std::string systemError(const std::string &what, int code) { return what + ": " + std::strerror(code); }

// Compares effective user ids. A failed query counts as another user, so ConnectPipe refuses the
// connection.
bool servedByThisUser(int fd) {
#ifdef SO_PEERCRED
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  return getpeereid(fd, &uid, &gid) == 0 && uid == geteuid();
#endif
}

// Owns the descriptor from construction to destruction. A send and a receive may overlap because
// each keeps its progress in locals and they share only the atomic time-out flag.
class SocketConnection final : public PipeConnection {
 public:
  SocketConnection(int fd, std::string address) : m_fd(fd), m_address(std::move(address)) {}
  ~SocketConnection() override { ::close(m_fd); }
  SocketConnection(const SocketConnection &) = delete;
  SocketConnection &operator=(const SocketConnection &) = delete;

  bool send(const void *data, std::size_t size, milliseconds limit, std::string *error) override {
    m_timedOut = false;
    // One deadline covers the whole transfer, so a peer that takes a few bytes at a time cannot
    // stretch the limit.
    const auto deadline = Clock::now() + atLeastOne(limit);
    const auto *bytes = static_cast<const char *>(data);
    std::size_t done = 0;
    while (done < size) {
      // May take only part of the data; the loop goes on from done. MSG_NOSIGNAL turns a closed
      // peer into an error return, where a plain send would raise SIGPIPE and by default end the
      // process.
      const ssize_t sent = ::send(m_fd, bytes + done, size - done, MSG_NOSIGNAL);
      if (sent > 0) {
        done += static_cast<std::size_t>(sent);
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Waits only after the socket refused bytes, then tries again.
        if (waitFor(POLLOUT, deadline)) continue;
        m_timedOut = true;
        *error = "writing to " + m_address + ": not taken within " + DescribeSeconds(atLeastOne(limit)) + " (" +
                 std::to_string(done) + " of " + std::to_string(size) + " bytes sent)";
        return false;
      }
      *error = systemError("writing to " + m_address, errno);
      return false;
    }
    return true;
  }

  bool receive(std::size_t size, milliseconds limit, std::string *out, std::string *error) override {
    m_timedOut = false;
    out->clear();
    const auto deadline = Clock::now() + atLeastOne(limit);
    char buffer[4096];
    while (out->size() < size) {
      // Never asks for more than is still missing, so bytes of a following message stay in the
      // socket for the next call. A size of 5000 is read as at most 4096 bytes, then the remaining
      // 904.
      const ssize_t got = ::recv(m_fd, buffer, std::min(sizeof buffer, size - out->size()), 0);
      if (got > 0) {
        out->append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (waitFor(POLLIN, deadline)) continue;
        m_timedOut = true;
        // A single received byte proves that this client is being served, so the queue is
        // considered only when nothing came.
        if (out->empty() && sentUnread()) {
          *error = "connected to " + m_address + ", but the pipe is still serving another client: nothing this "
                   "client sent was read within " + DescribeSeconds(atLeastOne(limit)) + " (got " +
                   progress(out->size(), size) + ")";
        } else {
          *error = "no answer from " + m_address + " within " + DescribeSeconds(atLeastOne(limit)) +
                   ": the simulator does not answer (got " + progress(out->size(), size) + ")";
        }
        return false;
      }
      *error = m_address + ": the simulator closed the connection (got " + progress(out->size(), size) + ")";
      return false;
    }
    return true;
  }

  bool timedOut() const override { return m_timedOut; }
  const std::string &address() const override { return m_address; }

 private:
  static std::string progress(std::size_t got, std::size_t size) {
    return std::to_string(got) + " of " + std::to_string(size) + " bytes";
  }

  // True while bytes this client sent wait unread on the other side: its
  // connection is queued behind another client's (or the other end reads
  // nothing at all). Known on Linux; elsewhere false.
  bool sentUnread() const {
#if defined(__linux__)
    int queued = 0;
    return ::ioctl(m_fd, SIOCOUTQ, &queued) == 0 && queued > 0;
#else
    return false;
#endif
  }

  // False when the deadline passed first.
  bool waitFor(short events, Clock::time_point deadline) const {
    for (;;) {
      pollfd fd{m_fd, events, 0};
      // The time left is worked out anew on each pass, so a signal that interrupts poll does not
      // restart the limit.
      const int ready = ::poll(&fd, 1, msLeft(deadline));
      // Hang-ups and socket errors also count as ready; the caller's next send or recv then meets
      // them.
      if (ready > 0) return true;
      if (ready == 0) return false;
      if (errno != EINTR) return true;  // the next call reports the error
    }
  }

  const int m_fd;
  const std::string m_address;
  // One thread may send while another receives.
  std::atomic<bool> m_timedOut{false};
};

// One attempt. Returns the socket, or -1 with the reason in *reason.
int tryConnect(const sockaddr_un &address, Clock::time_point deadline, int *reason) {
  // Non-blocking from the start: with a full queue, connect then fails at once with EAGAIN, which
  // worthRetry accepts, and does not block past the deadline.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *reason = errno;
    return -1;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) return fd;
  if (errno == EINPROGRESS) {
    pollfd wait{fd, POLLOUT, 0};
    // Stays in place when poll runs out of time or fails. It is not a reason worthRetry accepts,
    // so ConnectPipe then gives up.
    int failure = ETIMEDOUT;
    socklen_t size = sizeof failure;
    if (::poll(&wait, 1, msLeft(deadline)) > 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size);
    if (failure == 0) return fd;
    // Puts the result where the shared failure path reads it, before close can change errno.
    errno = failure;
  }
  *reason = errno;
  ::close(fd);
  return -1;
}

// Missing (not offered yet, or being offered again), refused (a socket file
// without a listener) and busy (its queue full) may all pass.
bool worthRetry(int reason) { return reason == ENOENT || reason == ECONNREFUSED || reason == EAGAIN; }

}  // namespace

// Repeats tryConnect with growing pauses until it yields a socket, meets an error that waiting
// will not cure, or runs out of time. The socket passes to the returned connection only after the
// user check.
std::unique_ptr<PipeConnection> ConnectPipe(const std::string &address, milliseconds limit, std::string *error) {
  sockaddr_un socketAddress{};
  // Equality is refused too, because the terminating zero needs a byte: a 108-byte sun_path holds
  // at most 107 characters.
  if (address.size() >= sizeof socketAddress.sun_path) {
    *error = address + ": path too long for a socket";
    return nullptr;
  }
  socketAddress.sun_family = AF_UNIX;
  std::memcpy(socketAddress.sun_path, address.c_str(), address.size() + 1);
  // Raised here so that the deadline and the limit named in the message agree.
  limit = atLeastOne(limit);
  const auto deadline = Clock::now() + limit;
  milliseconds pause = kFirstRetry;
  for (;;) {
    int reason = 0;
    const int fd = tryConnect(socketAddress, deadline, &reason);
    if (fd >= 0) {
      if (servedByThisUser(fd)) return std::make_unique<SocketConnection>(fd, address);
      ::close(fd);
      *error = address + ": served by another user; not sending to it";
      return nullptr;
    }
    // Checked after an attempt, so even the shortest limit gets one try.
    if (!worthRetry(reason) || msLeft(deadline) == 0) {
      *error = "cannot connect to " + address + ": " + std::strerror(reason) +
               (worthRetry(reason) ? " (no simulator took it within " + DescribeSeconds(limit) + ")" : "");
      return nullptr;
    }
    // The pause is cut to the time left, so the last attempt comes at about the deadline.
    std::this_thread::sleep_for(std::min<milliseconds>(pause, milliseconds(msLeft(deadline))));
    pause = std::min(pause * 2, kLongestRetry);
  }
}

std::string DefaultPipeDirectory() {
  // A variable set to an empty string counts as unset, here and below.
  if (const char *dir = std::getenv("TALLIX_PIPE_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char *dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != '\0') {
    return std::string(dir) + "/tallix";
  }
  return "/tmp/tallix-" + std::to_string(geteuid());
}

std::string PipeAddress(const std::string &directory, const std::string &name) {
  return (directory.empty() ? DefaultPipeDirectory() : directory) + "/" + name;
}
