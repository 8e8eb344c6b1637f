// Host cost of the shared display and game code.
#include <benchmark/benchmark.h>

#include "application.h"
#include "graphics.h"
#include "keyboard_state.h"
#include "ratio_reporter.h"

namespace {

void BM_KeyPressWithRedraw(benchmark::State &state) {
  init();
  // Setup runs once, outside the timed loop, and the index wraps after eight presses, so each
  // press starts from the state the previous one left.
  const int keys[] = {53, 31, 44, 44, 31, 71, 63, 35};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(KeyPress(keys[i++ % std::size(keys)]));
    // Makes the compiler assume memory is read here, so display writes are not optimised away.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KeyPressWithRedraw);

void BM_DispChars(benchmark::State &state, const char *text, int offset, bool repeat) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(DispChars(text, offset, repeat));
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(BM_DispChars, message, "Too Small", 0, false);
// Same text at growing offsets, up to the largest 32-bit int, so a cost that rises with the offset
// shows up.
BENCHMARK_CAPTURE(BM_DispChars, repeat_offset_30, "WON!", 30, true);
BENCHMARK_CAPTURE(BM_DispChars, repeat_offset_5000000, "WON!", 5000000, true);
BENCHMARK_CAPTURE(BM_DispChars, repeat_offset_2147483647, "WON!", 2147483647, true);

void BM_DispNumber(benchmark::State &state, const char *text) {
  for (auto _ : state) {
    DispNumber(text);
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(BM_DispNumber, ten_digits, "4294967295");
BENCHMARK_CAPTURE(BM_DispNumber, exponent, "-12.5E-3");

}  // namespace

int main(int argc, char **argv) {
  const int exit = ReadBenchmarkOptions(argc, argv);
  // A negative result means carry on; zero or above ends the program with that code before a
  // benchmark runs.
  if (exit >= 0) return exit;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
