// tallix-board's work once the command line is read: load, power up, serve
// the pipe (or run for a while), then save the state and report.
#pragma once

#include "board_options.h"

constexpr int kBoardExitOk = 0, kBoardExitError = 1, kBoardExitUsage = 2, kBoardExitFault = 3;

int RunBoardProgram(const BoardOptions &options);
