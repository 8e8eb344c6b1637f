// tallix-board: the firmware image on the emulated board.
#include "board_options.h"
#include "board_program.h"

int main(int argc, char **argv) {
  BoardOptions options;
  cli::OptionParser parser = BoardOptionParser(&options);
  const cli::Outcome outcome = parser.parse(argc, argv);
  if (outcome != cli::Outcome::kRun) return parser.finish(outcome);
  options.image = parser.positional()[0];
  return RunBoardProgram(options);
}
