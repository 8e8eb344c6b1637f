#include "headless_options.h"

const char kHeadlessUsage[] =
    "usage: tallix-headless [--test-bench N] [--pipe-dir DIR]\n"
    "\n"
    "Runs the Tallix simulator without a window. The game is kept in\n"
    "TallixState.bin in the current directory; SIGINT, SIGTERM, SIGHUP or SIGQUIT\n"
    "(on Windows Ctrl+C, Ctrl+Break or closing the console) stops taking input,\n"
    "then saves it and stops the program.\n"
    "\n"
    "  --test-bench N  open test-bench input pipe N (1-5) at start; it serves\n"
    "                  its clients one after another (clients that come while\n"
    "                  one is served wait their turn), and so does the output\n"
    "                  pipe its watchers\n"
    "  --pipe-dir DIR  directory of the pipe sockets (default: $TALLIX_PIPE_DIR,\n"
    "                  else $XDG_RUNTIME_DIR/tallix, else /tmp/tallix-<uid>;\n"
    "                  on Windows \\\\.\\pipe or a prefix in it)\n"
    "  --help          show this text\n";

