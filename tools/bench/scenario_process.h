// A target of its own for one scenario: tallix-headless or tallix-board
// started in a private temporary directory (its working directory, so a
// fresh game with the fixed first target, and its pipe directory), and
// stopped, reaped and removed again.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "scenario_link.h"

struct LaunchPlan {
  std::string program;                 // path of tallix-headless or tallix-board
  std::vector<std::string> arguments;  // after --test-bench 1 --pipe-dir DIR
  std::chrono::milliseconds startTimeout{10000};
};

class TargetProcess {
 public:
  // Null, with the reason, when the program could not be started.
  static std::unique_ptr<TargetProcess> start(const LaunchPlan &plan, std::string *error);
  // Connects to its input pipe, waiting up to the plan's start time-out for
  // it to be offered (the target says when, on the pipe given as
  // --ready-fd); null, with the reason (and the program's last words), when
  // the program ended first or the time ran out.
  std::unique_ptr<PipeLink> connect(std::chrono::milliseconds answerTimeout, WaitStyle wait, std::string *error);
  // Stops the process (SIGTERM, SIGKILL when it does not end within a few
  // seconds), waits for its end without polling, reaps it and removes the
  // directory.
  ~TargetProcess();
  TargetProcess(const TargetProcess &) = delete;
  TargetProcess &operator=(const TargetProcess &) = delete;

  // The last lines the program wrote, for messages.
  std::string logTail() const;

 private:
  TargetProcess(std::string root, pid_t pid);
  // The exit, described, once the process has ended; empty while it runs.
  std::string exitStatus();
  bool awaitReady(std::chrono::steady_clock::time_point deadline, std::string *error);
  bool awaitExit(std::chrono::milliseconds limit);

  std::string m_root;
  std::string m_inputAddress;
  std::string m_program;
  std::chrono::milliseconds m_startTimeout{0};
  pid_t m_pid;
  bool m_reaped = false;
  int m_readyFd = -1;  // the read end of the ready pipe until the target said it or ended
};

// The program's path: the option when given, else next to tallix-bench,
// else where the build tree puts it beside tallix-bench, else on PATH. Empty, with a message naming the option, when none is found.
std::string FindProgram(const std::string &name, const std::string &given, const std::string &option,
                        std::string *error);
