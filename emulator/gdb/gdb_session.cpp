#include "gdb_session.h"

#include <array>

#include "hex.h"
#include "stop_reply.h"

namespace gdb {

namespace {

// Console output is cut into O packets of this many characters.
constexpr std::size_t kConsoleChunk = 1024;
constexpr int kQuitPollMs = 100;

}  // namespace

GdbSession::GdbSession(DebugTarget &target, BoardMonitor &board, Channel &channel)
    : m_target(target), m_board(board), m_channel(channel) {}

SessionEnd GdbSession::run() {
  std::array<std::uint8_t, 4096> buffer{};
  while (!m_end && !m_connectionLost) {
    if (!m_pending.empty()) {
      const FrameEvent event = std::move(m_pending.front());
      m_pending.pop_front();
      handleEvent(event);
      continue;
    }
    if (m_quit && m_quit()) break;
    const long n = m_channel.receive(buffer.data(), buffer.size(), m_quit ? kQuitPollMs : -1);
    if (n < 0) m_connectionLost = true;
    for (long i = 0; i < n; ++i) {
      if (auto event = m_reader.feed(buffer[static_cast<std::size_t>(i)])) m_pending.push_back(std::move(*event));
    }
  }
  removeInserted();
  return m_end.value_or(SessionEnd::Disconnected);
}

void GdbSession::removeInserted() {
  for (const std::uint32_t address : m_breakpoints) m_target.removeBreakpoint(address);
  for (const auto &[kind, address, length] : m_watchpoints) m_target.removeWatchpoint(kind, address, length);
  m_breakpoints.clear();
  m_watchpoints.clear();
}

void GdbSession::handleEvent(const FrameEvent &event) {
  switch (event.kind) {
    case FrameEvent::Packet:
      if (!m_noAck) m_channel.send("+");
      if (auto reply = handlePacket(event.payload)) sendPacket(*reply);
      if (m_enterNoAck) {
        m_noAck = true;
        m_enterNoAck = false;
      }
      break;
    case FrameEvent::BadPacket:
      if (!m_noAck) m_channel.send("-");
      break;
    case FrameEvent::Nack:
      if (!m_noAck && !m_lastSent.empty()) m_channel.send(m_lastSent);
      break;
    case FrameEvent::Ack:
    case FrameEvent::Interrupt:  // the core is already stopped
      break;
  }
}

// Called by the running target: takes what the debugger sent meanwhile and
// asks for a stop on Ctrl-C or when the debugger has gone. Packets that came
// are answered after the stop reply. A Ctrl-C that came in the same read as
// the packet that started the run is already among the events waiting.
bool GdbSession::pollStopRequest() {
  std::array<std::uint8_t, 256> buffer{};
  if (m_quit && m_quit()) {
    m_connectionLost = true;
    return true;
  }
  bool stop = false;
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if (it->kind == FrameEvent::Interrupt) {
      it = m_pending.erase(it);
      stop = true;
    } else {
      ++it;
    }
  }
  for (;;) {
    const long n = m_channel.receive(buffer.data(), buffer.size(), 0);
    if (n < 0) {
      m_connectionLost = true;
      return true;
    }
    if (n == 0) return stop;
    for (long i = 0; i < n; ++i) {
      auto event = m_reader.feed(buffer[static_cast<std::size_t>(i)]);
      if (!event) continue;
      if (event->kind == FrameEvent::Interrupt) {
        stop = true;
      } else {
        m_pending.push_back(std::move(*event));
      }
    }
  }
}

std::string GdbSession::runTarget(RunMode mode) {
  m_lastStop = m_target.run(mode, [this] { return pollStopRequest(); });
  return reportStop();
}

// vCont;r: steps while the PC stays in [start, end), as gdb's step and next
// do through a line, and over interrupts, which a person stepping through
// a line does not mean to enter. A breakpoint met inside the range stops it.
std::string GdbSession::rangeStep(std::uint32_t start, std::uint32_t end) {
  const auto poll = [this] { return pollStopRequest(); };
  for (;;) {
    m_lastStop = m_target.run(RunMode::StepOverInterrupts, poll);
    if (m_lastStop.cause != StopCause::Step) break;
    const std::uint32_t pc = m_target.readRegister(15);
    if (pc < start || pc >= end) break;
    if (m_breakpoints.count(pc) != 0) {
      m_lastStop.cause = StopCause::Breakpoint;
      break;
    }
    if (pollStopRequest()) {
      m_lastStop = StopEvent{StopCause::Interrupt, {}, 0, {}, {}};
      break;
    }
  }
  return reportStop();
}

std::string GdbSession::reportStop() {
  sendConsole(StopConsoleText(m_lastStop));
  return StopReplyPacket(m_lastStop);
}

void GdbSession::sendPacket(const std::string &payload) {
  m_lastSent = FramePacket(payload);
  if (!m_channel.send(m_lastSent)) m_connectionLost = true;
}

void GdbSession::sendConsole(const std::string &text) {
  for (std::size_t at = 0; at < text.size(); at += kConsoleChunk) {
    sendPacket("O" + HexText(std::string_view(text).substr(at, kConsoleChunk)));
  }
}

}  // namespace gdb
