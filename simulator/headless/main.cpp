// tallix-headless: the simulator without a window, for CI and test systems.
#include <csignal>
#include <cstdio>

#include "engine.h"
#include "headless_options.h"
#include "job_loop.h"
#include "stop_events.h"

namespace {

void say(const std::string &line) { std::fprintf(stderr, "tallix-headless: %s\n", line.c_str()); }

}  // namespace

int main(int argc, char **argv) {
#ifdef SIGPIPE
  // A line to a standard error (or output) whose reader has gone, as in
  // `2>&1 | head`, fails with EPIPE instead of ending the program mid-run;
  // the sockets already send with MSG_NOSIGNAL.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  EngineOptions options;
  cli::OptionParser parser = HeadlessOptionParser(&options);
  const cli::Outcome outcome = parser.parse(argc, argv);
  if (outcome != cli::Outcome::kRun) return parser.finish(outcome);
  std::string error;
  JobLoop loop([] {});  // no display to repaint
  // Before the engine starts its threads; a stop during the start is kept
  // until the loop runs.
  WatchStopEvents([&loop] { loop.stop(); });
  if (!StartEngine(options, {&loop, say, {}}, &error)) {
    say(error);
    DetachRefreshTarget();  // nothing to save: this run never served
    return 1;
  }
  std::fprintf(stderr, "tallix-headless: running; %s stops it\n", kStopEventNames);
  loop.run();
  const bool saved = StopEngine();
  StopEventsHandled();
  return saved ? 0 : 1;
}
