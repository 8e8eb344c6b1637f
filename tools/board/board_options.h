// The command line of tallix-board.
#pragma once

#include <cstdint>
#include <string>

#include "bench_server.h"
#include "board.h"
#include "board_state_file.h"

struct BoardOptions {
  std::string image;
  int testBench = 1;
  std::string pipeDir;
  board::BoardConfig config;
  board::KeyTiming timing;
  bool realtime = false;
  std::string serialFile;  // empty: standard output
  std::string powerReportFile;
  std::string stateFile = board::kBoardStateFileName;
  bool keepState = true;
  int64_t runMs = -1;  // >= 0: run that long without pipes, then stop
  int gdbPort = -1;    // >= 0: serve a debugger on this loopback port (0: any free one) instead of the pipe
  bool help = false;
};

// False with a message in error for a command line that cannot be used.
bool ParseBoardOptions(int argc, const char *const argv[], BoardOptions *options, std::string *error);
extern const char kBoardUsage[];
