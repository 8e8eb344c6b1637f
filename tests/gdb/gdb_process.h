// Runs gdb-multiarch in batch mode with a list of commands and hands back
// what it printed; a gdb that does not finish in time is killed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct GdbRun {
  bool finished = false;  // false: killed at the time limit
  int exitCode = -1;
  std::string output;     // standard output and standard error together
};

// gdb runs in workingDirectory when one is given, else in the test's own.
GdbRun RunGdb(const std::vector<std::string> &arguments, const std::vector<std::string> &commands,
              std::chrono::seconds limit, const std::string &workingDirectory = "");
bool GdbAvailable();
