#include "engine_options.h"

#include <cstring>

namespace {

bool parseBench(const char *text, int *n) {
  if (text == nullptr || std::strlen(text) != 1 || text[0] < '1' || text[0] > '5') return false;
  *n = text[0] - '0';
  return true;
}

}  // namespace

bool ParseEngineOptions(int argc, const char *const argv[], EngineOptions *options, std::string *error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--test-bench") {
      if (!parseBench(value, &options->testBench)) {
        *error = "--test-bench needs a pipe number from 1 to 5";
        return false;
      }
      // Driven by a test system, not a person: nobody chooses the pipe
      // again from a menu.
      options->clientsInTurn = true;
      ++i;
    } else if (arg == "--pipe-dir") {
      if (value == nullptr || *value == '\0') {
        *error = "--pipe-dir needs a directory";
        return false;
      }
      options->pipeDirectory = value;
      ++i;
    } else {
      *error = "unknown argument: " + arg;
      return false;
    }
  }
  return true;
}
