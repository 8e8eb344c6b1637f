// Machine-readable answers of tallix-bench, for test systems in any
// language: the display as show draws and reads it, and a scenario run's
// results, as JSON.
#pragma once

#include <string>
#include <vector>

#include "lcd_layout.h"
#include "scenario.h"
#include "scenario_suite.h"

// text as a JSON string, quotes included. Bytes of 0x80 and above pass
// unchanged (the display's text is ASCII; file names may not be).
std::string JsonQuoted(const std::string &text);

// One line: {"text", "number", "indicators", "lcd" (the dump), "segments"
// (ten strings of 40 "0"/"1", COM0 first, SEG0 first in each), "picture"}.
std::string DisplayJson(const LcdImage &rows);

// The display the game draws for text on the dot line and number on the
// number line, as its own code draws them.
LcdImage DrawnDisplay(const std::string &text, const std::string &number);

// A suite's results, the scenarios in the order given: for each its file,
// result ("passed", "failed", "error"), seconds, every step with its line,
// its text and its result ("passed", "failed", "not run"), and for one that
// did not pass the failing line, step, message and pictures.
std::string SuiteJson(const std::vector<Scenario> &scenarios, const SuiteReport &report, const std::string &targetName);
