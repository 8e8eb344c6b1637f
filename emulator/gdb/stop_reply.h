// How a stop of the target is told to gdb: the stop reply packet, and the
// console text (sent before it in O packets) that shows a fault's report.
#pragma once

#include <string>

#include "debug_target.h"

namespace gdb {

// Signal numbers of the remote protocol (gdb's own numbering).
inline constexpr unsigned kSignalInterrupt = 2;   // SIGINT
inline constexpr unsigned kSignalIllegal = 4;     // SIGILL
inline constexpr unsigned kSignalTrap = 5;        // SIGTRAP
inline constexpr unsigned kSignalBus = 10;        // SIGBUS
inline constexpr unsigned kSignalSegv = 11;       // SIGSEGV
inline constexpr unsigned kSignalSys = 12;        // SIGSYS

unsigned SignalOf(const StopEvent &stop);
std::string StopReplyPacket(const StopEvent &stop);
// Empty unless the stop is a fault.
std::string StopConsoleText(const StopEvent &stop);

}  // namespace gdb
