#include "start_options.h"

#include <cstdlib>
#include <cstring>
#include <vector>

const char kStartUsage[] =
    "usage: Tallix_c [--board ELF] [--test-bench N] [--pipe-dir DIR]\n"
    "\n"
    "Shows the Tallix calculator in a window; play the game with the mouse\n"
    "or the PC keyboard. The game is kept in TallixState.bin in the current\n"
    "directory; on Linux the window's place and title bar are kept in\n"
    "Orvane/tallix.ini under $XDG_CONFIG_HOME (else ~/.config).\n"
    "\n"
    "  --board ELF     run the firmware image ELF on the emulated board instead\n"
    "                  of the simulator: the face shows the board's display and\n"
    "                  presses its keys; backup RAM and clock are kept in\n"
    "                  TallixBoardState.bin in the current directory\n"
    "  --test-bench N  open test-bench input pipe N (1-5) at start, as\n"
    "                  \"PC Calc N\" does, and whenever a client has gone\n"
    "                  offer the checked pipe (N or the one chosen since)\n"
    "  --pipe-dir DIR  directory of the pipe sockets (default: $TALLIX_PIPE_DIR,\n"
    "                  else $XDG_RUNTIME_DIR/tallix, else /tmp/tallix-<uid>)\n"
    "  --help          show this text\n";

const char kNoDisplayMessage[] =
    "Tallix_c: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
    "          Run the simulator without a window with tallix-headless, or give the\n"
    "          window a virtual display: xvfb-run -a Tallix_c\n";

namespace {
bool isOption(const char *arg, const char *name) { return std::strcmp(arg, name) == 0; }
bool isSet(const char *name) {
  const char *value = std::getenv(name);
  return value && *value;
}
}  // namespace

bool ParseStartOptions(int argc, const char *const argv[], TStartOptions *options, std::string *error) {
  // The window's own option first; the rest are the engine's.
  std::vector<const char *> shared;
  for (int i = 0; i < argc; ++i) {
    if (i == 0 || !isOption(argv[i], "--board")) {
      shared.push_back(argv[i]);
      // A value stays with its option, even one that looks like --board.
      if (i > 0 && i + 1 < argc && (isOption(argv[i], "--test-bench") || isOption(argv[i], "--pipe-dir"))) {
        shared.push_back(argv[++i]);
      }
      continue;
    }
    if (i + 1 >= argc || !*argv[i + 1]) {
      *error = "--board needs a firmware image (firmware.elf)";
      return false;
    }
    options->boardImage = argv[++i];
  }
  return ParseEngineOptions(static_cast<int>(shared.size()), shared.data(), options, error);
}

bool WantsHelp(int argc, const char *const argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (isOption(argv[i], "--test-bench") || isOption(argv[i], "--pipe-dir") || isOption(argv[i], "--board")) {
      ++i;  // a value, even one that looks like an option
    } else if (isOption(argv[i], "--help") || isOption(argv[i], "-h")) {
      return true;
    }
  }
  return false;
}

bool DisplayAvailable(int argc, const char *const argv[]) {
#if defined(__unix__) && !defined(__APPLE__)
  if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM")) return true;
  for (int i = 1; i < argc; ++i)
    if (isOption(argv[i], "-platform") || isOption(argv[i], "--platform")) return true;
  return false;
#else
  (void)argc;
  (void)argv;
  return true;
#endif
}
