#include "timers.h"

#include "at91sam7l128.h"
#include "board_pins.h"
#include "chip_access.h"
#include "main.h"

namespace {

constexpr int kTimers = static_cast<int>(at91::kTcChannels);
// Keeps ticks per second times the period within an int at 30 MHz.
constexpr int kMaxPeriodMs = 10000;

struct TTimer {
  int periodMs;  // 0 while stopped
  TInterruptHandler tick;
};

TTimer Timers[kTimers];

std::uint32_t Channel(int timer) { return at91::tcChannel(static_cast<unsigned>(timer)); }

unsigned Source(int timer) { return at91::kIdTc0 + static_cast<unsigned>(timer); }

std::uint32_t CountFor(int periodMs) {
  const int perSecond = RealCpuSpeed / at91::kTcPrescale;
  int count = perSecond * periodMs / 1000;
  if (count < 1) count = 1;
  if (count > static_cast<int>(at91::kTcMaxCount)) count = static_cast<int>(at91::kTcMaxCount);
  return static_cast<std::uint32_t>(count);
}

void ServeTimer(int timer) {
  (void)ReadChip(Channel(timer) + at91::kTcSr);  // reading clears the compare flag
  if (Timers[timer].tick != nullptr) Timers[timer].tick();
}

// Only the key scan's timer runs: the others' handlers stay in the table for
// a timer that is started one day.
void ServeTimer0() { ServeTimer(0); }  // LCOV_EXCL_LINE: timer 0 is never started
void ServeTimer1() { ServeTimer(1); }
void ServeTimer2() { ServeTimer(2); }  // LCOV_EXCL_LINE: timer 2 is never started

constexpr TInterruptHandler kServe[kTimers] = {ServeTimer0, ServeTimer1, ServeTimer2};

bool ValidTimer(int timer) { return timer >= 0 && timer < kTimers; }

}  // namespace

void StartTimer(int timer, int periodMs, TInterruptHandler tick) {
  if (!ValidTimer(timer) || periodMs < 1 || periodMs > kMaxPeriodMs) return;
  const std::uint32_t channel = Channel(timer);
  const unsigned source = Source(timer);
  Timers[timer] = {periodMs, tick};
  WriteChip(at91::kAicIdcr, at91::sourceBit(source));
  WriteChip(at91::kPmcPcer, at91::sourceBit(source));
  WriteChip(channel + at91::kTcCcr, at91::kTcCcrClockOff);
  WriteChip(channel + at91::kTcIdr, at91::kTcAllInterrupts);
  WriteChip(channel + at91::kTcCmr, at91::kTcCmrMck1024 | at91::kTcCmrResetOnRc);
  WriteChip(channel + at91::kTcRc, CountFor(periodMs));
  (void)ReadChip(channel + at91::kTcSr);
  WriteChip(channel + at91::kTcIer, at91::kTcSrRcCompare);
  WriteChip(at91::aicSmr(source), at91::kAicSmrLevel | kServicePriority);
  WriteChip(at91::aicSvr(source), HandlerWord(kServe[timer]));
  WriteChip(at91::kAicIccr, at91::sourceBit(source));
  WriteChip(at91::kAicIecr, at91::sourceBit(source));
  WriteChip(channel + at91::kTcCcr, at91::kTcCcrClockOn | at91::kTcCcrTrigger);
}

void StopTimer(int timer) {
  if (!ValidTimer(timer)) return;
  const std::uint32_t channel = Channel(timer);
  const unsigned source = Source(timer);
  Timers[timer].periodMs = 0;
  WriteChip(channel + at91::kTcCcr, at91::kTcCcrClockOff);
  WriteChip(channel + at91::kTcIdr, at91::kTcAllInterrupts);
  WriteChip(at91::kAicIdcr, at91::sourceBit(source));
  WriteChip(at91::kPmcPcdr, at91::sourceBit(source));
}

// Periods are kept in milliseconds, so the new compare values follow from
// the new clock alone.
void ReprogramTimers(int /*oldRealSpeed*/) {
  for (int timer = 0; timer < kTimers; ++timer) {
    if (Timers[timer].periodMs == 0) continue;
    WriteChip(Channel(timer) + at91::kTcRc, CountFor(Timers[timer].periodMs));
    WriteChip(Channel(timer) + at91::kTcCcr, at91::kTcCcrClockOn | at91::kTcCcrTrigger);
  }
}

// Each step is one read on the peripheral bus, a few master clock cycles,
// so the pause scales with the clock exactly as the callers' count does
// (RealCpuSpeed / 4096 steps: about 1 ms at any clock). Four steps to a
// turn of the loop keep the pause's instructions, and so its cost, low.
void wait(int count) {
  for (; count >= 4; count -= 4) {
    (void)ReadChip(at91::kPmcSr);
    (void)ReadChip(at91::kPmcSr);
    (void)ReadChip(at91::kPmcSr);
    (void)ReadChip(at91::kPmcSr);
  }
  for (; count > 0; --count) (void)ReadChip(at91::kPmcSr);
}
