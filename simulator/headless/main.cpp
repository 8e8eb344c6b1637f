// tallix-headless: the simulator without a window, for CI and test systems.
#include <cstdio>

#include "application.h"
#include "engine_log.h"
#include "headless_options.h"
#include "job_loop.h"
#include "keyboard_state.h"
#include "pipe.h"
#include "simulator.h"
#include "stop_events.h"

namespace {

constexpr auto kStopLimit = std::chrono::seconds(10);

void startEngine() {
  ApplicationLock();
  Keyboard_Init();
  {
    std::lock_guard<std::mutex> lock(ApplicationLock());
    init();
  }
  LoadState();
  UpdateScreenLocked();
  RequestRefresh();
  std::string error;
  if (!StartTestBench(&error)) std::fprintf(stderr, "tallix-headless: running without the output pipe: %s\n", error.c_str());
  StartKeyWorker();
}

bool openInput(int n) {
  std::string error;
  if (!OpenTestBenchInput(n, &error)) {
    std::fprintf(stderr, "tallix-headless: input pipe %d: %s\n", n, error.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  HeadlessOptions options;
  std::string error;
  if (!ParseHeadlessOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "tallix-headless: %s\n%s", error.c_str(), kHeadlessUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kHeadlessUsage, stdout);
    return 0;
  }
  if (!SetPipeDirectory(options.pipeDir, &error)) {
    std::fprintf(stderr, "tallix-headless: %s\n", error.c_str());
    return 1;
  }
  SetEngineLog([](const std::string &line) { std::fprintf(stderr, "tallix-headless: %s\n", line.c_str()); });
  JobLoop loop([] {});  // no display to repaint
  WatchStopEvents([&loop] { loop.stop(); });
  AttachRefreshTarget(&loop);
  // A machine has no menu to choose the pipe again: serve its clients one
  // after another, and the output pipe's watchers too.
  SetTestBenchClientsInTurn(options.testBench != 0);
  startEngine();
  if (options.testBench != 0) {
    if (!openInput(options.testBench)) {
      DetachRefreshTarget();
      return 1;
    }
    std::fprintf(stderr, "tallix-headless: input pipe %d at %s\n", options.testBench,
                 LocalPipeAddress(TestBenchInputName(options.testBench)).c_str());
  }
  std::fprintf(stderr, "tallix-headless: running; %s stops it\n", kStopEventNames);
  loop.run();

  // Input stops before the save, so that every key a client has seen
  // answered is in the file: no repaint is waited for any more, the input
  // pipe closes and its thread lets go of it, the queued keys are handled.
  DetachRefreshTarget();
  if (!StopTestBenchInput(kStopLimit)) std::fprintf(stderr, "tallix-headless: the test bench did not stop in time\n");
  WaitForQueuedKeys(kStopLimit);
  const bool saved = SaveState();
  StopEventsHandled();
  return saved ? 0 : 1;
}
