#include "gdb_server.h"

#include "gdb_session.h"
#include "stop_reply.h"

namespace gdb {

namespace {

constexpr int kAcceptPollMs = 100;

}  // namespace

GdbServer::GdbServer(DebugTarget &target, BoardMonitor &board, TcpListener &listener, Log log)
    : m_target(target), m_board(board), m_listener(listener), m_log(std::move(log)), m_stop(kHaltedStop) {}

void GdbServer::serve(const std::function<bool()> &quit) {
  while (!quit()) {
    std::unique_ptr<Channel> client = m_running ? runUntilConnect(quit) : m_listener.accept(kAcceptPollMs);
    if (!client) continue;
    m_log("debugger connected");
    GdbSession session(m_target, m_board, *client);
    session.setInitialStop(m_stop);
    session.setQuit(quit);
    const SessionEnd end = session.run();
    m_stop = kHaltedStop;
    m_running = end == SessionEnd::Detached;
    if (end == SessionEnd::Killed) m_board.reset(ResetKind::PowerUp);
    m_log(end == SessionEnd::Detached ? "debugger detached; the board runs on"
          : end == SessionEnd::Killed ? "debugger killed the run; the board is powered up anew and waits"
                                      : "debugger gone; the board waits");
  }
}

// The free run after a detach: ends when a debugger connects or the core
// stops by itself (a fault), which is then kept for the next debugger.
std::unique_ptr<Channel> GdbServer::runUntilConnect(const std::function<bool()> &quit) {
  std::unique_ptr<Channel> client;
  const StopEvent stop = m_target.run(RunMode::Continue, [&] {
    if (!client) client = m_listener.accept(0);
    return client != nullptr || quit();
  });
  m_running = false;
  if (stop.cause == StopCause::Fault) {
    m_stop = stop;
    m_log("the core stopped:\n" + StopConsoleText(stop));
  }
  return client;
}

}  // namespace gdb
