// Serves debuggers one after another on a loopback port. The core stands
// still until the first one connects and whenever a debugger has stopped
// it; after a detach it runs free until the next debugger connects (and is
// stopped for it) when told to (setRunAfterDetach), else it waits; after a
// kill the board is powered up anew and waits. A debugger that connects
// while another is attached is refused at once with an error reply that
// gdb shows ("Remote failure reply: E.…"), rather than left waiting past
// gdb's own time-out for its first answer.
#pragma once

#include <chrono>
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
  // Whether the core runs on after a detach (default) or stands still.
  void setRunAfterDetach(bool run) { m_runAfterDetach = run; }

 private:
  std::unique_ptr<Channel> runUntilConnect(const std::function<bool()> &quit);
  void refuseOthers();

  DebugTarget &m_target;
  BoardMonitor &m_board;
  TcpListener &m_listener;
  Log m_log;
  StopEvent m_stop;
  bool m_running = false;
  bool m_runAfterDetach = true;
  std::chrono::steady_clock::time_point m_lastLook{};
};

}  // namespace gdb
