// The command lines of tallix-bench run and tallix-bench record.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// True for the commands handled here.
bool IsScenarioCommand(const std::string &name);
// args[0] is the command; terminal says whether out is a terminal (for the
// progress line). Exit codes as tallix-bench's; run adds 130 when stopped
// by Ctrl-C.
int RunScenarioCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, bool terminal);
