// Host cost of the chip model for a CPU in front of it: a peripheral
// register access (decode table, bringing the timed peripherals up to date,
// the lines settling, the queue) beside an SRAM access through the same bus,
// and five idle minutes jumped event by event beside the same span walked
// in steps of 128 ticks; ten seconds of the interval timer at its shortest
// period (PIV=0, a wrap every 16 master cycles) beside the same ten seconds
// with the timer off. The ratios at the end are time per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "chip.h"
#include "ratio_reporter.h"

namespace {

constexpr uint32_t kSram = 0x00200000, kAicImr = 0xFFFFF110, kPitPiir = 0xFFFFFD4C, kTc0Cv = 0xFFFA0010;
constexpr uint32_t kPmcPcer = 0xFFFFFC10, kPitMr = 0xFFFFFD40, kTc0Ccr = 0xFFFA0000, kTc0Cmr = 0xFFFA0004;
constexpr uint32_t kTc0Rc = 0xFFFA001C, kSupcMr = 0xFFFFFD18, kWdtMr = 0xFFFFFD54;
constexpr uint64_t kFiveMinutes = 5ull * 60 * chip::kSlowClockHz;

// The firmware's running set-up: PIT, a timer on its RC compare, the RTC
// powered and the watchdog at its reset value.
void configure(chip::Chip &c) {
  c.write(kPitMr, (1u << 24) | 1899, 4);
  c.write(kPmcPcer, 1u << 12, 4);
  c.write(kTc0Cmr, 0xC000 | 2, 4);
  c.write(kTc0Rc, 5000, 4);
  c.write(kTc0Ccr, 5, 4);
  c.write(kSupcMr, 0xA5000000 | (1u << 18) | (1u << 19), 4);
}

void BM_SramWord(benchmark::State &state) {
  chip::Chip c;
  configure(c);
  for (auto _ : state) benchmark::DoNotOptimize(c.read(kSram, 4));
}
BENCHMARK(BM_SramWord);

void BM_PeripheralWord(benchmark::State &state) {
  chip::Chip c;
  configure(c);
  for (auto _ : state) benchmark::DoNotOptimize(c.read(kAicImr, 4));
}
BENCHMARK(BM_PeripheralWord);

void BM_PeripheralWordsAcrossTheTable(benchmark::State &state) {
  chip::Chip c;
  configure(c);
  const uint32_t addresses[] = {kAicImr, kPitPiir, kTc0Cv, kSupcMr, 0xFFFFFC6C, 0xFFFFF468, 0xFFFFFF60};
  unsigned i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(c.read(addresses[i++ % std::size(addresses)], 4));
}
BENCHMARK(BM_PeripheralWordsAcrossTheTable);

void BM_AdvanceHundredCycles(benchmark::State &state) {
  chip::Chip c;
  configure(c);
  for (auto _ : state) c.advanceMasterClock(100);
}
BENCHMARK(BM_AdvanceHundredCycles);

void BM_IdleFiveMinutesByEvents(benchmark::State &state) {
  for (auto _ : state) {
    chip::Chip c;
    c.write(kWdtMr, 0x3FFF2FFF, 4);  // bit 29: the watchdog halts while the processor idles
    c.write(kSupcMr, 0xA5000000 | (1u << 18) | (1u << 19), 4);
    c.write(0xFFFFFC04, 1, 4);  // processor idle
    while (c.slowClockTicks() < kFiveMinutes) {
      c.advanceSlowClock(std::min(c.ticksUntilNextEvent(), kFiveMinutes - c.slowClockTicks()));
    }
    benchmark::DoNotOptimize(c.rtcTime());
  }
}
BENCHMARK(BM_IdleFiveMinutesByEvents)->Unit(benchmark::kMicrosecond);

void BM_IdleFiveMinutesBy128Ticks(benchmark::State &state) {
  for (auto _ : state) {
    chip::Chip c;
    c.write(kWdtMr, 0x3FFF2FFF, 4);
    c.write(kSupcMr, 0xA5000000 | (1u << 18) | (1u << 19), 4);
    c.write(0xFFFFFC04, 1, 4);
    while (c.slowClockTicks() < kFiveMinutes) c.advanceSlowClock(128);
    benchmark::DoNotOptimize(c.rtcTime());
  }
}
BENCHMARK(BM_IdleFiveMinutesBy128Ticks)->Unit(benchmark::kMicrosecond);

// With its interrupt enabled as well: the line goes up at the first wrap and
// stays up, since nothing reads PIVR.
void tenSecondsOfTheIntervalTimer(benchmark::State &state, uint32_t mode) {
  for (auto _ : state) {
    chip::Chip c;
    if (mode != 0) c.write(kPitMr, mode, 4);
    for (int second = 0; second < 10; ++second) c.advanceSlowClock(chip::kSlowClockHz);
    benchmark::DoNotOptimize(c.read(kPitPiir, 4));
  }
}
void BM_IntervalTimerAtPiv0TenSeconds(benchmark::State &state) { tenSecondsOfTheIntervalTimer(state, 1u << 24); }
BENCHMARK(BM_IntervalTimerAtPiv0TenSeconds)->Unit(benchmark::kMicrosecond);
void BM_IntervalTimerAtPiv0WithInterruptTenSeconds(benchmark::State &state) {
  tenSecondsOfTheIntervalTimer(state, 3u << 24);
}
BENCHMARK(BM_IntervalTimerAtPiv0WithInterruptTenSeconds)->Unit(benchmark::kMicrosecond);
void BM_IntervalTimerOffTenSeconds(benchmark::State &state) { tenSecondsOfTheIntervalTimer(state, 0); }
BENCHMARK(BM_IntervalTimerOffTenSeconds)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter &report) {
    report.printRatio("peripheral word / SRAM word", "BM_PeripheralWord", "BM_SramWord");
    report.printRatio("words across the table / SRAM word", "BM_PeripheralWordsAcrossTheTable", "BM_SramWord");
    report.printRatio("idle five minutes by events / by 128 ticks", "BM_IdleFiveMinutesByEvents",
                      "BM_IdleFiveMinutesBy128Ticks");
    report.printRatio("PIT at PIV=0, 10 s / PIT off, 10 s", "BM_IntervalTimerAtPiv0TenSeconds",
                      "BM_IntervalTimerOffTenSeconds");
    report.printRatio("PIT at PIV=0 with its interrupt, 10 s / PIT off, 10 s",
                      "BM_IntervalTimerAtPiv0WithInterruptTenSeconds", "BM_IntervalTimerOffTenSeconds");
  });
}
