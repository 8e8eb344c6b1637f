// The options the window and the headless program share, and their parser.
#pragma once

#include <string>

struct EngineOptions {
  int testBench = 0;           // input pipe opened at start (1-5), 0 for none
  bool clientsInTurn = false;  // pipes serve one client after another
  std::string pipeDirectory;   // empty: the default directory
  bool help = false;
};

// --test-bench N (which also makes the pipes serve clients in turn),
// --pipe-dir DIR, --help / -h. False with a message in error for anything
// else or a bad value.
bool ParseEngineOptions(int argc, const char *const argv[], EngineOptions *options, std::string *error);
