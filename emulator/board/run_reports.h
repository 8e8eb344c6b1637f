// The coverage tracefile and the callgrind profile of a run, from what an
// ExecutionRecorder counted and the image's CodeMap.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "callgrind_profile.h"
#include "code_map.h"
#include "execution_recorder.h"
#include "lcov_trace.h"

namespace board {

// Lines, functions and branches of the image's code. Lines marked in their
// source as never running (lcov's LCOV_EXCL_LINE, LCOV_EXCL_START ...
// LCOV_EXCL_STOP, LCOV_EXCL_BR_LINE) are left out and counted in
// LcovTrace::excludedLines.
reports::LcovTrace BuildLcovTrace(const CodeMap &map, const ExecutionCounts &counts, const std::string &testName);
reports::CallgrindProfile BuildCallgrindProfile(const CodeMap &map, const ExecutionCounts &counts,
                                                const std::string &command);

// --coverage and --profile of a program that runs a board: records from
// the start, writes the files at the end.
class RunReports {
 public:
  // Null, with the reason, when the image has no line table or a file name
  // is empty. "%p" in a file name stands for the process id, so parallel
  // runs given one name write files of their own.
  static std::unique_ptr<RunReports> start(const std::string &imagePath, const std::string &coverageFile,
                                           const std::string &profileFile, const std::string &command,
                                           cpu::Arm7Core &core, std::string *error);
  // Writes the files asked for; false, with a message on err, for a file
  // that could not be written.
  bool write(std::ostream &err) const;

 private:
  RunReports(std::string coverageFile, std::string profileFile, std::string command)
      : m_coverageFile(std::move(coverageFile)), m_profileFile(std::move(profileFile)), m_command(std::move(command)) {}

  std::string m_coverageFile, m_profileFile, m_command;
  CodeMap m_map;
  std::unique_ptr<ExecutionRecorder> m_recorder;
};

std::string ExpandProcessId(const std::string &name);

}  // namespace board
