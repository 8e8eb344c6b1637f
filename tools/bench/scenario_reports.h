// --coverage and --profile of `tallix-bench run --target board`: every
// board the suite starts writes its own tracefile and profile into one
// directory of the run ("%p", its process id, keeps parallel boards apart);
// after the suite they are merged into the files asked for, and the
// directory goes.
#pragma once

#include <ostream>
#include <string>
#include <vector>

class SuiteReports {
 public:
  SuiteReports(std::string coverageFile, std::string profileFile)
      : m_coverageFile(std::move(coverageFile)), m_profileFile(std::move(profileFile)) {}
  ~SuiteReports();
  SuiteReports(const SuiteReports &) = delete;
  SuiteReports &operator=(const SuiteReports &) = delete;

  bool wanted() const { return !m_coverageFile.empty() || !m_profileFile.empty(); }
  // Makes the directory; the options each board is to be started with
  // follow. False, with the reason, when the directory cannot be made.
  bool prepare(std::vector<std::string> *boardArguments, std::string *error);
  // Merges what the boards wrote and writes the files. False, with the
  // reasons on err, for a board's file that cannot be read or an output
  // that cannot be written (the rest is still merged).
  bool finish(std::ostream &err);

 private:
  std::string m_coverageFile, m_profileFile;
  std::string m_directory;
};
