// A scenario: a behaviour of the calculator written as steps, one a line,
// that tallix-bench runs against a simulator or the emulated board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class StepKind {
  Keys,              // press LETTERS, keys CODE...: send the codes
  Expect,            // expect TEXT NUMBER: the decoded text and number line
  ExpectLcd,         // expect-lcd HEX: all 400 segments
  ExpectIndicators,  // expect-indicators NAME...: exactly these are lit
  Wait,              // wait DURATION: wall time, or virtual time on the board
};

struct ScenarioStep {
  StepKind kind = StepKind::Keys;
  int line = 0;        // 1-based line in the file
  std::string source;  // the step as written, without its comment
  std::vector<std::uint8_t> codes;
  std::string text;
  std::string number;
  std::string dump;                     // 160 upper-case hex digits
  std::vector<std::string> indicators;  // in the order the display lists them
  std::uint32_t milliseconds = 0;
};

struct Scenario {
  std::string file;
  // From a "target board" line before the first step: the kinds of target
  // ("simulator", "board") the scenario is for; empty, every target.
  std::vector<std::string> targets;
  std::vector<ScenarioStep> steps;
};

// Whether the scenario is for a target of this kind.
bool ScenarioIsFor(const Scenario &scenario, const std::string &kind);
