// One debugger's session: reads packets from the channel, answers them from
// the target, runs the target on c, s and vCont and reports its stop.
// Nothing the debugger sends ends the session but a detach, a kill or the
// connection going away.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "channel.h"
#include "debug_target.h"
#include "rsp_framing.h"

namespace gdb {

// A core that stands still for the debugger (after a connect or a reset):
// reported as a trap, as a probe reports a halted core.
inline const StopEvent kHaltedStop{StopCause::Step, WatchKind::Write, 0, Fault::UndefinedInstruction, {}};

enum class SessionEnd { Disconnected, Detached, Killed };

class GdbSession {
 public:
  GdbSession(DebugTarget &target, BoardMonitor &board, Channel &channel);
  // The stop that '?' reports until the first run, e.g. a fault that
  // stopped the board before the debugger came.
  void setInitialStop(const StopEvent &stop) { m_lastStop = stop; }
  // Polled about every 100 ms while the session waits and while the target
  // runs: true ends the session as if the debugger had gone.
  void setQuit(std::function<bool()> quit) { m_quit = std::move(quit); }
  // Serves until the debugger leaves; then removes the breakpoints and
  // watchpoints it left in.
  SessionEnd run();

 private:
  void handleEvent(const FrameEvent &event);
  std::optional<std::string> handlePacket(const std::string &packet);
  std::string handleQuery(const std::string &packet);
  std::string handleV(const std::string &packet);
  std::string handleReadRegisters();
  std::string handleWriteRegisters(const std::string &hex);
  std::string handleReadRegister(const std::string &args);
  std::string handleWriteRegister(const std::string &args);
  std::string handleReadMemory(const std::string &args);
  std::string handleWriteMemory(const std::string &args, bool binary);
  std::string handleBreakWatch(const std::string &packet);
  std::string handleResume(const std::string &args, bool step, bool withSignal);
  std::string handleVCont(const std::string &actions);
  std::string handleMonitor(const std::string &hexCommand);
  std::string handleFeatures(const std::string &annex);
  std::string runTarget(RunMode mode);
  std::string rangeStep(std::uint32_t start, std::uint32_t end);
  std::string reportStop();

  void removeInserted();
  bool pollStopRequest();
  void sendPacket(const std::string &payload);
  void sendConsole(const std::string &text);

  DebugTarget &m_target;
  BoardMonitor &m_board;
  Channel &m_channel;
  FrameReader m_reader;
  std::deque<FrameEvent> m_pending;
  std::string m_lastSent;
  StopEvent m_lastStop = kHaltedStop;
  bool m_noAck = false;
  bool m_enterNoAck = false;
  bool m_connectionLost = false;
  std::function<bool()> m_quit;
  std::optional<SessionEnd> m_end;
  // What this debugger inserted, taken out when it leaves so that the next
  // one does not stop at breakpoints it never set.
  using Watch = std::tuple<WatchKind, std::uint32_t, std::uint32_t>;
  std::set<std::uint32_t> m_breakpoints;
  std::set<Watch> m_watchpoints;
};

}  // namespace gdb
