#include "test_bench_protocol.h"

std::string TestBenchInputName(int n) {
  if (n < 1 || n > kTestBenchInputCount) return {};
  return n == 1 ? "Test-Bench" : "Test-Bench" + std::to_string(n);
}
