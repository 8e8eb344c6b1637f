#include "headless_options.h"

#include <cstring>

const char kHeadlessUsage[] =
    "usage: tallix-headless [--test-bench N] [--pipe-dir DIR]\n"
    "\n"
    "Runs the Tallix simulator without a window. The game is kept in\n"
    "TallixState.bin in the current directory; SIGINT, SIGTERM, SIGHUP or SIGQUIT\n"
    "(on Windows Ctrl+C, Ctrl+Break or closing the console) stops taking input,\n"
    "then saves it and stops the program.\n"
    "\n"
    "  --test-bench N  open test-bench input pipe N (1-5) at start, and offer\n"
    "                  it again whenever its client has gone\n"
    "  --pipe-dir DIR  directory of the pipe sockets (default: $TALLIX_PIPE_DIR,\n"
    "                  else $XDG_RUNTIME_DIR/tallix, else /tmp/tallix-<uid>;\n"
    "                  on Windows \\\\.\\pipe or a prefix in it)\n"
    "  --help          show this text\n";

namespace {

bool parseBench(const char *text, int *n) {
  if (text == nullptr || std::strlen(text) != 1 || text[0] < '1' || text[0] > '5') return false;
  *n = text[0] - '0';
  return true;
}

}  // namespace

bool ParseHeadlessOptions(int argc, const char *const argv[], HeadlessOptions *options, std::string *error) {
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
      ++i;
    } else if (arg == "--pipe-dir") {
      if (value == nullptr || *value == '\0') {
        *error = "--pipe-dir needs a directory";
        return false;
      }
      options->pipeDir = value;
      ++i;
    } else {
      *error = "unknown argument: " + arg;
      return false;
    }
  }
  return true;
}
