#pragma once

#include "command_line.h"
#include "engine_options.h"

// The command line of tallix-headless: the engine's options
// (engine_options.h), shared with the window.
cli::OptionParser HeadlessOptionParser(EngineOptions *options);
