// Reading a scenario file. The grammar is in docs/scenarios.md.
#pragma once

#include <string>
#include <string_view>

#include "scenario.h"

struct ScenarioError {
  std::string file;
  int line = 0;    // 1-based; 0 when the error is about the whole file
  int column = 0;  // 1-based, counted in bytes
  std::string message;
  // "file:line:column: message", as compilers write it.
  std::string describe() const;
};

// False, with the first error, when text is not a scenario. No scenario
// may send as a key a byte the pipe takes as a request of its own
// (IsSendableKey).
bool ParseScenario(std::string_view text, const std::string &file, Scenario *scenario, ScenarioError *error);

// Reads and parses the file; a file that cannot be read is an error too.
bool LoadScenario(const std::string &path, Scenario *scenario, ScenarioError *error);
