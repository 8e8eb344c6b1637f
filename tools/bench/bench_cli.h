// The command line of tallix-bench, callable in-process for the tests.
#pragma once

#include <ostream>
#include <string>
#include <vector>

constexpr int kBenchOk = 0;
constexpr int kBenchFailed = 1;  // mismatch, time-out or protocol error
constexpr int kBenchUsage = 2;

int RunBench(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
// What tallix-bench --help prints.
std::string BenchHelpText();
