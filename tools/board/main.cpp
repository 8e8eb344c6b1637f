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
  options.image = parser.positional()[0];
  return RunBoardProgram(options);
}
