/*
 * Runs a program's benchmarks and keeps their timings so that two of them can be compared once all
 * have finished. RunBenchmarksWithRatios first settles the command line, then runs the benchmarks
 * through the reporter, whose maps fill up batch by batch, and only then calls printRatios. The
 * lookups therefore have nothing to return before the run.
 */
#include "ratio_reporter.h"

#include <cstdio>
#include <filesystem>

#include "command_line.h"

void RatioReporter::ReportRuns(const std::vector<Run> &runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run &run : runs) {
    // Aggregate rows such as mean or median are skipped, so with repetitions the last single
    // repetition is what stays stored.
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    // The adjusted time is in the run's own unit, and the multiplier is units per second: 250 us
    // gives 250 / 1e6 = 0.00025 s.
    const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    m_seconds[run.benchmark_name()] = seconds;
    m_seconds[run.run_name.function_name] = seconds;
    for (const auto &[counterName, value] : run.counters) {
      m_counters[run.benchmark_name()][counterName] = value.value;
      // Runs of one function share this entry, so a counter that a later run lacks keeps its
      // earlier value.
      m_counters[run.run_name.function_name][counterName] = value.value;
    }
  }
}

double RatioReporter::counter(const std::string &name, const std::string &counterName) const {
  const auto run = m_counters.find(name);
  if (run == m_counters.end()) return 0.0;
  const auto found = run->second.find(counterName);
  return found == run->second.end() ? 0.0 : found->second;
}

double RatioReporter::seconds(const std::string &name) const {
  const auto found = m_seconds.find(name);
  return found == m_seconds.end() ? 0.0 : found->second;
}

double RatioReporter::ratio(const std::string &a, const std::string &b) const {
  const double x = seconds(a);
  const double y = seconds(b);
  // Zero stands for "no time stored", so this test also keeps the division from giving infinity or
  // NaN.
  return x == 0.0 || y == 0.0 ? 0.0 : x / y;
}

void RatioReporter::printRatio(const std::string &label, const std::string &a, const std::string &b) const {
  const double value = ratio(a, b);
  if (value != 0.0) std::printf("ratio %s time: %.4g\n", label.c_str(), value);
}

int ReadBenchmarkOptions(int argc, char **argv) {
  const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "benchmark";
  cli::OptionParser parser(program, "[--benchmark_...]",
                           "Runs this program's benchmarks and prints each figure beside its peer\n"
                           "measured in the same run.\n");
  parser.passOn("--benchmark_",
                "Google Benchmark's options, e.g. --benchmark_filter=REGEX,\n"
                "--benchmark_list_tests=true, --benchmark_repetitions=N");
  parser.words("", 0, 0);
  const cli::Outcome outcome = parser.parse(argc, argv);
  if (outcome != cli::Outcome::kRun) return parser.finish(outcome);
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the options it knows; what is left passed the parser on its prefix
  // alone, such as a misspelt --benchmark_ option.
  return benchmark::ReportUnrecognizedArguments(argc, argv) ? cli::kExitUsage : -1;
}

int RunBenchmarksWithRatios(int argc, char **argv, const std::function<void(const RatioReporter &)> &printRatios) {
  const int exit = ReadBenchmarkOptions(argc, argv);
  // Zero also ends the program here, as a successful exit; only -1 goes on to the benchmarks.
  if (exit >= 0) return exit;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter);
  std::fflush(stdout);
  return 0;
}
