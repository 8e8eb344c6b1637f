// The options the window and the headless program share.
#pragma once

#include <chrono>
#include <string>

#include "command_line.h"
#include "input_pipe_server.h"

struct EngineOptions {
  int testBench = 0;           // input pipe opened at start, 0 for none
  bool clientsInTurn = false;  // pipes serve one client after another
  std::string pipeDirectory;   // empty: the default directory
  int readyFd = -1;            // >= 0: written "ready" once the input pipe is offered
  // A silent client is let go after this while others wait; 0: never.
  std::chrono::milliseconds clientIdle = kDefaultClientIdle;
};

// Adds --test-bench N (which also makes the pipes serve clients in turn),
// --pipe-dir DIR, --ready-fd N and --client-idle SECONDS to a program's
// options. testBenchHelp says what the
// program does with the pipe; "{}" in it is the range of pipe numbers.
void AddEngineOptions(cli::OptionParser &parser, EngineOptions *options, const std::string &testBenchHelp);

// --client-idle SECONDS, also tallix-board's.
void AddClientIdleOption(cli::OptionParser &parser, std::chrono::milliseconds *limit);
