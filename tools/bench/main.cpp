// tallix-bench: the test-system client of the simulator's test bench.
#include <iostream>

#include "bench_cli.h"

int main(int argc, char **argv) {
  return RunBench(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
