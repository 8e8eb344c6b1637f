// Options that tallix-bench and its scenario commands share.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "command_line.h"

// SECONDS above 0 and at most a day, kept as milliseconds rounded up (a
// limit below a millisecond is one millisecond, not none).
void AddSecondsOption(cli::OptionParser &parser, const std::string &name, const std::string &help,
                      std::chrono::milliseconds *target);
void AddSecondsOption(cli::OptionParser &parser, const std::string &name, const std::string &help,
                      std::optional<std::chrono::milliseconds> *target);
// --pipe N: the input pipe, in the protocol's range.
void AddPipeOption(cli::OptionParser &parser, int *pipe);
