// Google Benchmark's console report that also keeps each benchmark's real
// time per iteration, in seconds whatever unit the benchmark reports in, so
// that a benchmark program can print ratios of two runs measured in the same
// process (a figure beside its peer, not a bare number).
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override;
  // Seconds per iteration of a run, by its full name ("BM_Suite/1/real_time")
  // or by its function name (the last run of that function); 0 when it has
  // not run (filtered out, or skipped with an error).
  double seconds(const std::string &name) const;
  // A user counter of a run (by either name), as reported; 0 when missing.
  double counter(const std::string &name, const std::string &counterName) const;
  // a's time over b's time; 0 when either has not run.
  double ratio(const std::string &a, const std::string &b) const;
  // Prints "ratio <label> time: <a/b>" when both have run.
  void printRatio(const std::string &label, const std::string &a, const std::string &b) const;

 private:
  std::map<std::string, double> m_seconds;
  std::map<std::string, std::map<std::string, double>> m_counters;
};

// Reads a benchmark program's command line: --help, --version and Google
// Benchmark's own --benchmark_... options, anything else a usage error.
// The exit code when the program should end now, else -1.
int ReadBenchmarkOptions(int argc, char **argv);

// Runs the benchmarks selected on the command line through a RatioReporter,
// then hands it to printRatios. Returns main's exit code.
int RunBenchmarksWithRatios(int argc, char **argv, const std::function<void(const RatioReporter &)> &printRatios);
