/*
 * Describes one stop to the debugger in two ways: a reply packet holding the signal and the cause,
 * and console text that only a fault has. Both are built from the StopEvent alone, so the same
 * event can be reported again with the same result.
 */
#include "stop_reply.h"

#include "hex.h"

namespace gdb {

namespace {

unsigned faultSignal(Fault fault) {
  switch (fault) {
    case Fault::UndefinedInstruction: return kSignalIllegal;
    case Fault::SoftwareInterrupt: return kSignalSys;
    case Fault::Abort: return kSignalSegv;
    case Fault::BusError: return kSignalBus;
  }
  return kSignalSegv;
}

const char *watchField(WatchKind kind) {
  switch (kind) {
    case WatchKind::Write: return "watch";
    case WatchKind::Read: return "rwatch";
    case WatchKind::Access: return "awatch";
  }
  return "watch";
}

}  // namespace

unsigned SignalOf(const StopEvent &stop) {
  switch (stop.cause) {
    case StopCause::Interrupt: return kSignalInterrupt;
    case StopCause::Fault: return faultSignal(stop.fault);
    case StopCause::Breakpoint:
    case StopCause::Watchpoint:
    case StopCause::Step: return kSignalTrap;
  }
  return kSignalTrap;
}

// The signal comes first, then the fields for the cause. A write watchpoint hit at 0x200 adds
// "watch:200;" before the thread.
std::string StopReplyPacket(const StopEvent &stop) {
  std::string reply = "T" + HexByte(static_cast<std::uint8_t>(SignalOf(stop)));
  if (stop.historyBegin) reply += "replaylog:begin;";
  if (stop.cause == StopCause::Breakpoint) reply += "swbreak:;";
  if (stop.cause == StopCause::Watchpoint) {
    reply += std::string(watchField(stop.watchKind)) + ":" + HexNumber(stop.watchAddress) + ";";
  }
  return reply + "thread:1;";
}

std::string StopConsoleText(const StopEvent &stop) {
  // Empty text makes GdbSession's sendConsole send no packet.
  if (stop.cause != StopCause::Fault) return {};
  std::string text = stop.report;
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  return text;
}

}  // namespace gdb
