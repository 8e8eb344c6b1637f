/*
 * Opens a listening IPv4 socket on loopback and wraps an accepted connection in a Channel that
 * moves raw bytes. Listener and channel each own one descriptor and close it when destroyed, so a
 * connection outlives the listener it came from. Failures are reported through return values, not
 * exceptions.
 */
#include "tcp_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gdb {

namespace {

class TcpChannel : public Channel {
 public:
  explicit TcpChannel(int fd) : m_fd(fd) {}
  ~TcpChannel() override { ::close(m_fd); }
  TcpChannel(const TcpChannel &) = delete;
  TcpChannel &operator=(const TcpChannel &) = delete;

  // Returns the bytes read, 0 on a timeout and -1 on an error. recv's own 0, the peer's orderly
  // close, also becomes -1 so that it can't pass for a timeout.
  long receive(std::uint8_t *buffer, std::size_t size, int timeoutMs) override {
    pollfd entry{m_fd, POLLIN, 0};
    for (;;) {
      const int ready = ::poll(&entry, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return -1;
      if (ready == 0) return 0;
      const ssize_t n = ::recv(m_fd, buffer, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<long>(n) : -1;
    }
  }

  bool send(const std::string &bytes) override {
    std::size_t done = 0;
    // The kernel may take only part of the bytes, so the loop goes on from where the last call
    // stopped.
    while (done < bytes.size()) {
      // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising
      // SIGPIPE, which would end the process.
      const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int m_fd;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

std::unique_ptr<TcpListener> TcpListener::open(std::uint16_t port, std::string *error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address = loopback(port);
  socklen_t size = sizeof address;
  // getsockname overwrites address with the port really bound, which differs from the request when
  // that was 0.
  if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
    *error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TcpListener>(new TcpListener(fd, ntohs(address.sin_port)));
}

TcpListener::~TcpListener() { ::close(m_fd); }

std::unique_ptr<Channel> TcpListener::accept(int timeoutMs) {
  pollfd entry{m_fd, POLLIN, 0};
  if (::poll(&entry, 1, timeoutMs) <= 0) return nullptr;
  const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  // Packets are small and answered one by one: send each at once.
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return std::make_unique<TcpChannel>(fd);
}

}  // namespace gdb
