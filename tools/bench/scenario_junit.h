// A suite's results as JUnit XML, the report format CI systems show.
#pragma once

#include <string>

#include "scenario_suite.h"

// One testsuite named after the target, one testcase per scenario; the
// failing step (file:line, the step, what differed) is the failure's
// message and the pictures its text.
std::string JUnitReport(const SuiteReport &report, const std::string &targetName);

// Text made safe for XML: markup escaped, bytes that XML 1.0 cannot carry
// (control characters, broken UTF-8) replaced by U+FFFD; in an attribute
// line ends and tabs are written as character references.
std::string XmlEscape(const std::string &text, bool inAttribute);

// Before a run: false, with the reason, when the report could not be
// written there (no such directory, no permission, a directory of that name).
bool CheckReportFile(const std::string &path, std::string *error);

// Writes the file through a temporary name, so a reader never sees half.
bool WriteReportFile(const std::string &path, const std::string &content, std::string *error);
