/*
 * Splits the command line between the program and the toolkit, describes the program's own
 * options, and checks for a display. OwnArguments drops the toolkit's words from argv, and its
 * result is what the parser from StartOptionParser is run on. DisplayAvailable reads the full argv
 * instead, because the platform option it looks for is one that OwnArguments removes.
 */
#include "start_options.h"

#include <cstdlib>
#include <cstring>

const char kNoDisplayMessage[] =
    "Tallix_c: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
    "          Run the simulator without a window with tallix-headless, or give the\n"
    "          window a virtual display: xvfb-run -a Tallix_c\n";

namespace {

bool isOption(const char *arg, const char *name) { return std::strcmp(arg, name) == 0; }
// A variable set to an empty string counts as not set.
bool isSet(const char *name) {
  const char *value = std::getenv(name);
  return value && *value;
}

// The toolkit's options, with one dash or two; the first group takes a value.
const char *const kToolkitWithValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "display",
                                         "geometry", "style",    "stylesheet",  "session",   "qwindowgeometry",
                                         "qwindowicon", "qwindowtitle", "qmljsdebugger", "title", "name"};
const char *const kToolkitSwitches[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// 1 for a toolkit switch, 2 for a toolkit option with its value, 0 for
// anything else.
int toolkitWords(const char *arg) {
  if (arg[0] != '-') return 0;
  // Skips one dash or two, so -platform and --platform compare alike. A lone dash leaves an empty
  // name, which matches nothing and stays with the program.
  const char *name = arg + (arg[1] == '-' ? 2 : 1);
  for (const char *option : kToolkitWithValue)
    if (std::strcmp(name, option) == 0) return 2;
  for (const char *option : kToolkitSwitches)
    if (std::strcmp(name, option) == 0) return 1;
  return 0;
}

}  // namespace

// The parser is given pointers into *options, so the struct must outlive the parser's run.
cli::OptionParser StartOptionParser(TStartOptions *options) {
  cli::OptionParser parser("Tallix_c", "[--board ELF] [--test-bench N] [--pipe-dir DIR]",
                           "Shows the Tallix calculator in a window; play the game with the mouse\n"
                           "or the PC keyboard. The game is kept in TallixState.bin in the current\n"
                           "directory; on Linux the window's place and title bar are kept in\n"
                           "Orvane/tallix.ini under $XDG_CONFIG_HOME (else ~/.config).\n");
  parser.text("--board", "ELF",
              "run the firmware image ELF on the emulated board instead\n"
              "of the simulator: the face shows the board's display and\n"
              "presses its keys; backup RAM and clock are kept in\n"
              "TallixBoardState.bin in the current directory",
              &options->boardImage);
  AddEngineOptions(parser, options,
                   "open test-bench input pipe N ({}) at start, as\n"
                   "\"PC Calc N\" does, and whenever a client has gone\n"
                   "offer the checked pipe (N or the one chosen since)");
  parser.words("", 0, 0);
  parser.epilogue("The toolkit's own options (-platform NAME, -display NAME ...) are passed to it.\n");
  return parser;
}

std::vector<std::string> OwnArguments(int argc, const char *const argv[]) {
  std::vector<std::string> own;
  for (int i = 1; i < argc; ++i) {
    const int words = toolkitWords(argv[i]);
    if (words == 0) {
      own.push_back(argv[i]);
      // A value stays with its option, even one that looks like -display.
      if (i + 1 < argc && (isOption(argv[i], "--test-bench") || isOption(argv[i], "--pipe-dir") ||
                           isOption(argv[i], "--board"))) {
        // Taken without asking toolkitWords: in "--pipe-dir -display" the second word is the
        // directory, and dropping it as a toolkit option would also swallow the word after it.
        own.push_back(argv[++i]);
      }
      continue;
    }
    // The loop's own ++i passes the option, so only a value needs an extra step: 1 for -platform,
    // 0 for -reverse. A value missing at the end just ends the loop.
    i += words - 1;
  }
  return own;
}

bool DisplayAvailable(int argc, const char *const argv[]) {
#if defined(__unix__) && !defined(__APPLE__)
  // One of these is enough; whether the display named can really be opened is not tried here.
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
