// Running a suite of scenarios, several at once, each against a target of
// its own (or one after the other against a running simulator).
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "scenario.h"
#include "scenario_link.h"
#include "scenario_process.h"

enum class ScenarioStatus { Passed, Failed, Error, Skipped };

struct ScenarioResult {
  std::string file;
  ScenarioStatus status = ScenarioStatus::Passed;
  std::size_t steps = 0;
  std::size_t stepsRun = 0;
  int line = 0;         // of the failing step; 0 when none failed
  std::string step;     // the failing step as written
  std::string message;  // one line; for a skipped one, why
  std::string detail;   // pictures of the display
  double seconds = 0;
  // --keep-failures: the board at the start of the failing step and the
  // record of the scenario through it (absolute paths, empty when not
  // kept), or why they could not be kept.
  std::string keptSnapshot;
  std::string keptRecord;
  std::string keptNote;
};

struct SuiteTarget {
  std::string name;  // "headless", "board" or "pipe N": the JUnit class
  std::string kind = "simulator";  // "simulator" or "board", as a scenario's target line names them
  WaitStyle wait = WaitStyle::WallClock;
  bool ownProcess = true;   // a target of its own, from plan
  // The emulated board: each worker keeps its tallix-board and sends it
  // back to its start snapshot (the state of a fresh board) before each
  // scenario after its first, instead of starting a new one.
  bool keepBoard = false;
  LaunchPlan plan;
  // --keep-failures DIR (absolute): a failing scenario is run again on
  // fresh boards of failurePlan (plan without the suite's coverage and
  // profile), which leave its files there.
  std::string keepFailures;
  LaunchPlan failurePlan;
  std::string address;      // the running target's input pipe otherwise
  std::chrono::milliseconds timeout{5000};  // for connecting and each answer
  std::chrono::milliseconds announceWait{3000};  // longer waits on a simulator are said
};

struct SuiteReport {
  std::vector<ScenarioResult> results;  // in the order the scenarios were given
  bool interrupted = false;
  double seconds = 0;
};

// Prints one line per scenario as it ends (with the pictures when it
// failed) and, when progress is set, a progress line kept at the bottom.
// A scenario whose target line leaves this target's kind out is skipped;
// a wait of more than the target's announceWait in wall time is announced
// as it starts (on the progress line, else on a line of its own).
SuiteReport RunSuite(const std::vector<Scenario> &scenarios, const SuiteTarget &target, int jobs, std::ostream &out,
                     bool progress);

// "3 scenarios: 2 passed, 1 failed (0.12 s)", with the skipped ones when
// there are any.
std::string SuiteSummary(const SuiteReport &report);
