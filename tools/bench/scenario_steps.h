// Playing a scenario's steps over a link to a simulator or the board.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scenario.h"

// What the steps need of a target.
class ScenarioLink {
 public:
  virtual ~ScenarioLink() = default;
  // Sends the codes and returns once the target has handled them.
  virtual bool keys(const std::vector<std::uint8_t> &codes, std::string *error) = 0;
  // The LCD dump, 160 hex digits.
  virtual bool lcd(std::string *dump, std::string *error) = 0;
  // Lets the time pass (wall time on a simulator, virtual time on the board).
  virtual bool wait(std::uint32_t milliseconds, std::string *error) = 0;
};

struct StepOutcome {
  bool passed = true;
  std::size_t stepsRun = 0;           // including the failing one
  const ScenarioStep *step = nullptr;  // the failing step
  std::string message;                 // one line: what differed, or what broke
  std::string detail;                  // the pictures of the display
};

// Runs the steps in order and stops at the first that fails; before each
// step, tells beforeStep (when set) which one is next.
StepOutcome RunScenarioSteps(const Scenario &scenario, ScenarioLink &link,
                             const std::function<void(const ScenarioStep &)> &beforeStep = {});
