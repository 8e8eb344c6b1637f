// tallix-board: the firmware image on the emulated board.
#include <cstdio>

#include "board_options.h"
#include "board_program.h"

int main(int argc, char **argv) {
  BoardOptions options;
  std::string error;
  if (!ParseBoardOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "tallix-board: %s\n%s", error.c_str(), kBoardUsage);
    return kBoardExitUsage;
  }
  if (options.help) {
    std::fputs(kBoardUsage, stdout);
    return kBoardExitOk;
  }
  return RunBoardProgram(options);
}
