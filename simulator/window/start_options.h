// The command line of Tallix_c and the check for a display to open on.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"
#include "engine_options.h"

// The engine's options, shared with tallix-headless, and the window's own.
struct TStartOptions : EngineOptions {
  std::string boardImage;  // firmware.elf to run on the emulated board; empty: the simulator
};

// The program's own options; the toolkit's are left to the toolkit
// (ToolkitArguments).
cli::OptionParser StartOptionParser(TStartOptions *options);

// argv without the program's name and without the toolkit's own options
// (-platform NAME, -display NAME, -reverse ...), which the toolkit reads:
// what StartOptionParser is given, before the toolkit starts, so that
// --help and a bad option are answered without a display.
std::vector<std::string> OwnArguments(int argc, const char *const argv[]);

// False when the toolkit would find no display to open the window on: no
// X or Wayland display and no platform chosen by option or environment.
bool DisplayAvailable(int argc, const char *const argv[]);
extern const char kNoDisplayMessage[];
