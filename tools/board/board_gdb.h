// tallix-board --gdb: the board behind a GDB server instead of the pipe.
#pragma once

#include <functional>

#include "board.h"
#include "board_options.h"

// Serves debuggers until stopped() is true; afterSlice runs after every
// slice of virtual time the core runs, beforeRun as each run begins.
// Returns an exit code.
int ServeBoardGdb(board::Board &board, const BoardOptions &options, const std::function<bool()> &stopped,
                  std::function<void()> afterSlice, std::function<void()> beforeRun);
