// The command line of tallix-board.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "bench_server.h"
#include "board.h"
#include "board_state_file.h"
#include "command_line.h"
#include "input_pipe_server.h"

struct BoardOptions {
  std::string image;
  int testBench = 1;
  std::string pipeDir;
  board::BoardConfig config;
  board::KeyTiming timing;
  bool realtime = false;
  std::chrono::milliseconds clientIdle = kDefaultClientIdle;  // a silent client let go while others wait; 0: never
  std::string serialFile;  // empty: standard output
  std::string powerReportFile;
  std::string coverageFile;  // lcov tracefile written at exit ("%p": the process id)
  std::string profileFile;   // callgrind profile written at exit ("%p": the process id)
  std::string stateFile = board::kBoardStateFileName;
  bool keepState = true;
  std::string snapshotFile;      // start from this snapshot instead of a power-up or the state file
  std::string saveSnapshotFile;  // write a snapshot of the board here at exit
  std::string recordFile;        // every input with its virtual time, written at exit
  std::string replayFile;        // run a record's inputs again instead of serving the pipe
  int64_t runMs = -1;  // >= 0: run that long without pipes, then stop
  int gdbPort = -1;    // >= 0: serve a debugger on this loopback port (0: any free one) instead of the pipe
  int readyFd = -1;    // >= 0: written "ready" once the input pipe is offered
};

// The options' table: one row per option, each filling in options.
cli::OptionParser BoardOptionParser(BoardOptions *options);
