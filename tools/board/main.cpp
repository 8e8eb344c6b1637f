// tallix-board: the firmware image on the emulated board.
#include <csignal>

#include "board_options.h"
#include "board_program.h"

int main(int argc, char **argv) {
#ifdef SIGPIPE
  // A line to a standard error (or output) whose reader has gone, as in
  // `2>&1 | head`, fails with EPIPE instead of ending the program mid-run;
  // the sockets already send with MSG_NOSIGNAL.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  BoardOptions options;
  cli::OptionParser parser = BoardOptionParser(&options);
  const cli::Outcome outcome = parser.parse(argc, argv);
  if (outcome != cli::Outcome::kRun) return parser.finish(outcome);
  // The debugger decides how long the board runs: a time limit beside it
  // would silently do nothing.
  if (options.runMs >= 0 && options.gdbPort >= 0) {
    return parser.finish(parser.fail("--run and --gdb do not go together: under --gdb the debugger runs the board"));
  }
  options.image = parser.positional()[0];
  return RunBoardProgram(options);
}
