// tallix-headless: the simulator without a window, for CI and test systems.
#include <cstdio>

#include "engine.h"
#include "headless_options.h"
#include "job_loop.h"
#include "stop_events.h"

namespace {

void say(const std::string &line) { std::fprintf(stderr, "tallix-headless: %s\n", line.c_str()); }

}  // namespace

int main(int argc, char **argv) {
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
