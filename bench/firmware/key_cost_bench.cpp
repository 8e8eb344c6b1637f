// Instructions the board image spends on one key, on the emulated board:
// from the press that wakes it from the sleep to the next sleep (start-up,
// battery test, scans while held, the key itself), and the part run at the
// raised clock (the game and the display). The peer, measured in the same
// run, is a wake-up that handles no key: a contact spike of 0.1 ms, which
// runs the start-up and falls asleep again. Counters:
//   wake_to_sleep   instructions, press to next sleep
//   at_fast_clock   of those, run above the main clock (the handled key)
//   spike_wakeup    the peer's instructions
//   ratio_to_spike  wake_to_sleep / spike_wakeup
// The time column is the host's time to emulate one such key.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "key_cost.h"
#include "ratio_reporter.h"

namespace {

const board::FirmwareImage *Image() {
  static board::FirmwareImage image;
  static const bool loaded = [] {
    std::string error;
    if (board::FirmwareImage::load(TALLIX_BOARD_IMAGE, &image, &error)) return true;
    std::fprintf(stderr, "cannot load %s: %s (build the board preset first)\n", TALLIX_BOARD_IMAGE, error.c_str());
    return false;
  }();
  return loaded ? &image : nullptr;
}

// Key 62 is the digit 1; 31 compares the entry with the hidden number.
void BM_KeyHeld(benchmark::State &state) {
  const board::FirmwareImage *image = Image();
  if (image == nullptr) {
    state.SkipWithError("no board image");
    return;
  }
  const int code = static_cast<int>(state.range(0));
  const auto holdMs = static_cast<uint32_t>(state.range(1));
  const firmware_bench::KeyCost spike = firmware_bench::MeasureKey(*image, code, 0);
  firmware_bench::KeyCost key;
  for (auto _ : state) {
    key = firmware_bench::MeasureKey(*image, code, holdMs);
    benchmark::DoNotOptimize(key);
  }
  if (!key.handled || !spike.handled || spike.wakeToSleep == 0) {
    state.SkipWithError("the board did not fall asleep again");
    return;
  }
  state.counters["wake_to_sleep"] = static_cast<double>(key.wakeToSleep);
  state.counters["at_fast_clock"] = static_cast<double>(key.fastClock);
  state.counters["spike_wakeup"] = static_cast<double>(spike.wakeToSleep);
  state.counters["ratio_to_spike"] = static_cast<double>(key.wakeToSleep) / static_cast<double>(spike.wakeToSleep);
}

BENCHMARK(BM_KeyHeld)
    ->ArgNames({"key", "held_ms"})
    ->Args({62, 80})
    ->Args({62, 300})
    ->Args({62, 1500})
    ->Args({31, 80})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
  const int exit = ReadBenchmarkOptions(argc, argv);
  if (exit >= 0) return exit;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
