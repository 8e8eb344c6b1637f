// The command line of Tallix_c and the check for a display to open on.
#pragma once

#include <string>

#include "engine_options.h"

// The engine's options, shared with tallix-headless, and the window's own.
struct TStartOptions : EngineOptions {
  std::string boardImage;  // firmware.elf to run on the emulated board; empty: the simulator
};

extern const char kStartUsage[];

// Reads the program's own options; the toolkit's (-platform, -display ...)
// must have been taken out of argv already. False with a message in error
// for a command line that cannot be used.
bool ParseStartOptions(int argc, const char *const argv[], TStartOptions *options, std::string *error);

// True when argv asks for the help text, looked at before the toolkit
// starts, so --help works without a display.
bool WantsHelp(int argc, const char *const argv[]);

// False when the toolkit would find no display to open the window on: no
// X or Wayland display and no platform chosen by option or environment.
bool DisplayAvailable(int argc, const char *const argv[]);
extern const char kNoDisplayMessage[];
