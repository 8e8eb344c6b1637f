// Ctrl-C while a suite runs: SIGINT, SIGTERM and SIGHUP are taken by a
// watcher thread, which kills every target process still running, so the
// workers unwind (reaping their children and removing their directories)
// instead of the process dying with simulators and temporary files left.
#pragma once

#include <chrono>
#include <sys/types.h>

class InterruptWatch {
 public:
  // Blocks the signals in the calling thread (threads started later inherit
  // that) and starts the watcher. One at a time.
  InterruptWatch();
  // Stops the watcher and restores the signal mask.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch &) = delete;
  InterruptWatch &operator=(const InterruptWatch &) = delete;
};

// True once a signal came while a watch was on.
bool Interrupted();
// Sleeps, returning early (false) when interrupted.
bool SleepUnlessInterrupted(std::chrono::milliseconds duration);
// Target processes to kill on an interrupt.
void RegisterChild(pid_t pid);
void UnregisterChild(pid_t pid);
