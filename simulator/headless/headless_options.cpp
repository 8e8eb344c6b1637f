/*
 * Builds the command line of the program without a window: its help text, the engine's shared
 * options and no further words. The parser is handed the options pointer, so the caller's
 * EngineOptions must stay alive until parsing is done.
 */
#include "headless_options.h"

cli::OptionParser HeadlessOptionParser(EngineOptions *options) {
  cli::OptionParser parser("tallix-headless", "[--test-bench N] [--pipe-dir DIR]",
                           "Runs the Tallix simulator without a window. The game is kept in\n"
                           "TallixState.bin in the current directory; SIGINT, SIGTERM, SIGHUP or SIGQUIT\n"
                           "(on Windows Ctrl+C, Ctrl+Break or closing the console) stops taking input,\n"
                           "then saves it and stops the program.\n");
  AddEngineOptions(parser, options,
                   "open test-bench input pipe N ({}) at start; it serves\n"
                   "its clients one after another (clients that come while\n"
                   "one is served wait their turn), and so does the output\n"
                   "pipe its watchers");
  parser.words("", 0, 0);
  return parser;
}
