#include "ratio_reporter.h"

#include <cstdio>

void RatioReporter::ReportRuns(const std::vector<Run> &runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run &run : runs) {
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    m_seconds[run.benchmark_name()] = seconds;
    m_seconds[run.run_name.function_name] = seconds;
  }
}

double RatioReporter::seconds(const std::string &name) const {
  const auto found = m_seconds.find(name);
  return found == m_seconds.end() ? 0.0 : found->second;
}

double RatioReporter::ratio(const std::string &a, const std::string &b) const {
  const double x = seconds(a);
  const double y = seconds(b);
  return x == 0.0 || y == 0.0 ? 0.0 : x / y;
}

void RatioReporter::printRatio(const std::string &label, const std::string &a, const std::string &b) const {
  const double value = ratio(a, b);
  if (value != 0.0) std::printf("ratio %s time: %.4g\n", label.c_str(), value);
}

int RunBenchmarksWithRatios(int argc, char **argv, const std::function<void(const RatioReporter &)> &printRatios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter);
  std::fflush(stdout);
  return 0;
}
