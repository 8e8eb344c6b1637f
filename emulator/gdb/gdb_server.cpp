#include "gdb_server.h"

#include "gdb_session.h"
#include "rsp_framing.h"
#include "stop_reply.h"

namespace gdb {

namespace {

constexpr int kAcceptPollMs = 100;
constexpr auto kRefusalLook = std::chrono::milliseconds(100);  // how often a session looks for a second debugger
constexpr int kFirstPacketWaitMs = 1000;                       // for the refused one's qSupported

const char kOneAtATime[] =
    "E.another debugger is attached to this board; one at a time: detach or quit that one first";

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
    session.setQuit([&] {
      refuseOthers();
      return quit();
    });
    const SessionEnd end = session.run();
    m_stop = kHaltedStop;
    m_running = end == SessionEnd::Detached && m_runAfterDetach;
    if (end == SessionEnd::Killed) m_board.reset(ResetKind::PowerUp);
    m_log(end == SessionEnd::Detached
              ? (m_runAfterDetach ? "debugger detached; the board runs on"
                                  : "debugger detached; the board waits, its time standing still, for the next one")
          : end == SessionEnd::Killed ? "debugger killed the run; the board is powered up anew and waits"
                                      : "debugger gone; the board waits");
  }
}

// While a debugger is attached: each one that connects besides it gets the
// error reply to its first packet and is closed. Looked at no more often
// than kRefusalLook, since the session asks between slices of a run.
void GdbServer::refuseOthers() {
  const auto now = std::chrono::steady_clock::now();
  if (now - m_lastLook < kRefusalLook) return;
  m_lastLook = now;
  while (std::unique_ptr<Channel> other = m_listener.accept(0)) {
    std::uint8_t buffer[512];
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstPacketWaitMs);
    // Its first packet whole ("$...#cc"), so that the reply answers it.
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t hash = received.find('#');
      if (hash != std::string::npos && received.size() >= hash + 3) break;
      const long n = other->receive(buffer, sizeof buffer, 50);
      if (n < 0) break;
      received.append(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(n));
    }
    other->send("+" + FramePacket(kOneAtATime));
    m_log("a second debugger was refused: one at a time");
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
