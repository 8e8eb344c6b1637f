/*
 * Turns the first stop signal into one onStop call on a detached thread; sigwait takes the signal
 * there, so onStop is not bound by the limits of a signal handler.
 */
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "stop_events.h"

const char kStopEventNames[] = "SIGINT, SIGTERM, SIGHUP or SIGQUIT";

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  // SIGHUP: the terminal went away; SIGQUIT: Ctrl+\ at the terminal.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signal);
  return set;
}

}  // namespace

void WatchStopEvents(std::function<void()> onStop) {
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([onStop = std::move(onStop)] {
    const sigset_t set = stopSignals();
    int signal = 0;
    sigwait(&set, &signal);
    onStop();
  }).detach();
}

// No handler waits here, so there is nothing to release.
void StopEventsHandled() {}
