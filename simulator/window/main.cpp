// Tallix_c: the calculator simulator window (Tallix_c --help lists its
// options).
#include <csignal>
#include <cstdio>
#include <string>

#include "start_options.h"
#include "tallix_app.h"
#include "test_bench.h"
#include "window_stop.h"

int main(int argc, char **argv) {
#ifdef SIGPIPE
  // A line to a standard error (or output) whose reader has gone, as in
  // `2>&1 | head`, fails with EPIPE instead of ending the program mid-run;
  // the sockets already send with MSG_NOSIGNAL.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // The program's own options first, so --help and a bad option are
  // answered also without a display.
  TStartOptions options;
  cli::OptionParser parser = StartOptionParser(&options);
  const cli::Outcome outcome = parser.parse(OwnArguments(argc, argv));
  if (outcome != cli::Outcome::kRun) return parser.finish(outcome);
  // Without a display the toolkit would abort with a message about its
  // platform plugins; say what is wrong and what to use instead.
  if (!DisplayAvailable(argc, argv)) {
    std::fputs(kNoDisplayMessage, stderr);
    return 2;
  }
  // Before the toolkit starts its threads, which then leave the stop
  // signals to the thread that takes them.
  WatchWindowStopEvents();
  CTallix_cApp app(argc, argv);
  std::string error;
  if (!SetPipeDirectory(options.pipeDirectory, &error)) {
    std::fprintf(stderr, "Tallix_c: %s\n", error.c_str());
    return 2;
  }
  return app.InitInstance(options);
}
