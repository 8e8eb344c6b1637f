// tallix-bench: the test-system client of the simulator's test bench.
#include <csignal>
#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "bench_cli.h"

int main(int argc, char **argv) {
#ifdef SIGPIPE
  // A line to a standard error (or output) whose reader has gone, as in
  // `2>&1 | head`, fails with EPIPE instead of ending the program mid-run;
  // the sockets already send with MSG_NOSIGNAL.
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef _WIN32
  // Scripts compare what lcd, text and show print, through a pipe or a
  // file: there lines end in "\n" as on Linux; a console keeps its "\r\n".
  if (_isatty(_fileno(stdout)) == 0) _setmode(_fileno(stdout), _O_BINARY);
#endif
  return RunBench(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
