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
  std::string error;
  if (!ParseEngineOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "tallix-headless: %s\n%s", error.c_str(), kHeadlessUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kHeadlessUsage, stdout);
    return 0;
  }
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
