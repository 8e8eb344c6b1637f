// The server's TCP side: a listener on the loopback address only (a board
// under a debugger is no service for the network) and the connection to
// one debugger.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "channel.h"

namespace gdb {

class TcpListener {
 public:
  // Port 0 takes any free port; port() tells which.
  static std::unique_ptr<TcpListener> open(std::uint16_t port, std::string *error);
  ~TcpListener();
  TcpListener(const TcpListener &) = delete;
  TcpListener &operator=(const TcpListener &) = delete;

  std::uint16_t port() const { return m_port; }
  // Waits up to timeoutMs for a debugger to connect; null when none did.
  std::unique_ptr<Channel> accept(int timeoutMs);

 private:
  TcpListener(int fd, std::uint16_t port) : m_fd(fd), m_port(port) {}
  int m_fd;
  std::uint16_t m_port;
};

}  // namespace gdb
