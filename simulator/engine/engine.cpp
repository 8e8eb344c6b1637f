#include "engine.h"

#include "application.h"
#include "application_lock.h"
#include "key_path.h"
#include "keyboard_state.h"
#include "pipe_client.h"
#include "ready_signal.h"
#include "state_file.h"
#include "test_bench.h"

namespace {

// A worker that does not let go within this is reported, not waited for.
constexpr auto kStopLimit = std::chrono::seconds(10);

}  // namespace

bool StartEngine(const EngineOptions &options, const EngineHooks &hooks, std::string *error) {
  // Before any descriptor of ours exists (see ReadyFdOpen).
  const bool readyFdOpen = options.readyFd >= 0 && ReadyFdOpen(options.readyFd);
  SetEngineLog(hooks.log);
  // Without a directory of its own, the one set before (or the default),
  // checked here so that an unusable one stops the start.
  const std::string dir = options.pipeDirectory.empty() ? PipeDirectory() : options.pipeDirectory;
  if (!SetPipeDirectory(dir, error)) return false;
  AttachRefreshTarget(hooks.target);
  ApplicationLock();
  Keyboard_Init();
  {
    std::lock_guard<std::mutex> lock(ApplicationLock());
    init();
  }
  if (LoadState() && hooks.stateLoaded) hooks.stateLoaded();
  UpdateScreenLocked();
  RequestRefresh();
  SetClientIdleLimit(options.clientIdle);
  StartTestBench(options.clientsInTurn ? ClientTurns::OneAfterAnother : ClientTurns::OnePerPipe);
  StartKeyWorker();
  if (options.testBench == 0) return true;
  std::string why;
  if (!SelectTestBenchInput(options.testBench, &why)) {
    *error = "input pipe " + std::to_string(options.testBench) + ": " + why;
    return false;
  }
  EngineLog("input pipe " + std::to_string(options.testBench) + " at " +
            PipeAddress(PipeDirectory(), TestBenchInputName(options.testBench)));
  if (options.readyFd >= 0 && (!readyFdOpen || !SignalReady(options.readyFd))) {
    EngineLog("--ready-fd " + std::to_string(options.readyFd) + ": the descriptor cannot be written");
  }
  return true;
}

bool StopEngine() {
  DetachRefreshTarget();
  if (!StopTestBenchInput(kStopLimit)) EngineLog("the test-bench thread did not let go of its pipe in time");
  if (!WaitForQueuedKeys(kStopLimit)) EngineLog("the key worker did not finish its keys in time");
  const bool saved = SaveState();
  // Only now does a client see its connection end.
  CloseTestBenchInput();
  // The workers run on until the process ends; what they would still say
  // (an output pipe lost with its directory at the exit) goes nowhere, as
  // the log's owner may be gone.
  SetEngineLog(nullptr);
  return saved;
}
