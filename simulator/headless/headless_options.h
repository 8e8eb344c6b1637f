#pragma once

#include <string>

struct HeadlessOptions {
  int testBench = 0;  // 0: no input pipe at start
  std::string pipeDir;
  bool help = false;
};

// False with a message in error for a command line that cannot be used.
bool ParseHeadlessOptions(int argc, const char *const argv[], HeadlessOptions *options, std::string *error);
extern const char kHeadlessUsage[];
