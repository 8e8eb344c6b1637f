// The `monitor` commands of the server (qRcmd): the board's controls that a
// debugger has no words for.
#pragma once

#include <string>

#include "debug_target.h"

namespace gdb {

struct MonitorResult {
  std::string output;  // shown in gdb's console
  bool resetDone = false;  // the core's registers changed behind gdb's back
};

MonitorResult RunMonitorCommand(BoardMonitor &board, const std::string &line);

}  // namespace gdb
