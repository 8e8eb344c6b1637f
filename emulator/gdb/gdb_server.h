// Serves debuggers one after another on a loopback port. The core stands
// still until the first one connects and whenever a debugger has stopped
// it; after a detach it runs free until the next debugger connects (and is
// stopped for it), after a kill the board is powered up anew and waits.
#pragma once

#include <functional>
#include <string>

#include "debug_target.h"
#include "tcp_channel.h"

namespace gdb {

class GdbServer {
 public:
  using Log = std::function<void(const std::string &)>;
  GdbServer(DebugTarget &target, BoardMonitor &board, TcpListener &listener, Log log);
  // Returns once quit() is true; quit is polled about every 100 ms.
  void serve(const std::function<bool()> &quit);

 private:
  std::unique_ptr<Channel> runUntilConnect(const std::function<bool()> &quit);

  DebugTarget &m_target;
  BoardMonitor &m_board;
  TcpListener &m_listener;
  Log m_log;
  StopEvent m_stop;
  bool m_running = false;
};

}  // namespace gdb
