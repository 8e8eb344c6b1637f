// Master clock switching between the PLL, the main clock and the slow clock.
#include "at91sam7l128.h"
#include "chip_access.h"
#include "dbgu.h"
#include "main.h"
#include "timers.h"

namespace {

void SetMasterField(std::uint32_t mask, std::uint32_t value) {
  WriteChip(at91::kPmcMckr, (ReadChip(at91::kPmcMckr) & ~mask) | value);
}

void SetPrescaler(int presc) {
  SetMasterField(at91::kMckrPrescalerMask,
                 static_cast<std::uint32_t>(presc) << at91::kMckrPrescalerShift);
}

void SetSource(std::uint32_t source) { SetMasterField(at91::kMckrSourceMask, source); }

void WaitMasterReady() { WaitChipBits(at91::kPmcSr, at91::kPmcSrMasterReady); }

void SetWaitStates(std::uint32_t states) {
  WriteChip(at91::kMcFmr, (ReadChip(at91::kMcFmr) & ~at91::kMcFmrWaitMask) |
                              (states << at91::kMcFmrWaitShift));
}

// Doubles freq until it reaches floor; the exponent is capped at the largest
// prescaler.
int PrescalerFor(int &freq, int floor) {
  int presc = 0;
  while (freq < floor) {
    freq *= 2;
    ++presc;
  }
  return presc > at91::kMaxPrescaler ? at91::kMaxPrescaler : presc;
}

void RunFromPll(int freq) {
  const int presc = PrescalerFor(freq, at91::kPllMinHz);
  int mul = freq / at91::kSlowClockHz - 1;
  if (mul > at91::kPllMulMax) mul = at91::kPllMulMax;
  const int pllSpeed = (mul * at91::kSlowClockHz) >> presc;
  // Going up: wait states before the clock, prescaler before the source.
  SetWaitStates(pllSpeed > at91::kOneWaitStateAboveHz ? 1 : 0);
  WriteChip(at91::kPmcPllr,
            at91::kPllrBase | (static_cast<std::uint32_t>(mul) << at91::kPllrMulShift));
  WaitChipBits(at91::kPmcSr, at91::kPmcSrPllLocked);
  WaitMasterReady();
  SetPrescaler(presc);
  WaitMasterReady();
  SetSource(at91::kMckrSourcePll);
  WaitMasterReady();
  // Only now: an interrupt during the PLL lock still runs at the old clock,
  // and pauses scaled for the new one would last 16 times too long there
  // (the 8 ms keyboard scan then outlasts its own period and starves main).
  RealCpuSpeed = pllSpeed;
}

// Going down the PLL and the wait states follow only once the master clock
// runs from its new source.
void StopPllAndWaitStates() {
  WaitMasterReady();
  WriteChip(at91::kPmcPllr, at91::kPllrBase);
  SetWaitStates(0);
}

void RunFromMainClock(int freq) {
  const int presc = PrescalerFor(freq, BaseCpuSpeed);
  RealCpuSpeed = BaseCpuSpeed >> presc;
  WaitMasterReady();
  SetSource(at91::kMckrSourceMain);
  WaitMasterReady();
  SetPrescaler(presc);
  StopPllAndWaitStates();
}

void RunFromSlowClock(int freq) {
  const int presc = PrescalerFor(freq, at91::kSlowClockHz);
  RealCpuSpeed = at91::kSlowClockHz >> presc;
  SetSource(at91::kMckrSourceSlow);
  WaitMasterReady();
  SetPrescaler(presc);
  StopPllAndWaitStates();
}

}  // namespace

void SetCPUSpeed(int freq) {
  if (freq < 1) freq = BaseCpuSpeed;
  if (freq > at91::kMaxCpuHz) freq = at91::kMaxCpuHz;
  if (freq == CpuSpeed) return;
  const int oldRealSpeed = RealCpuSpeed;
  CpuSpeed = freq;
  if (freq > BaseCpuSpeed) {
    RunFromPll(freq);
  } else if (freq > at91::kSlowClockHz) {
    RunFromMainClock(freq);
  } else {
    RunFromSlowClock(freq);
  }
  UpdateRS232();
  ReprogramTimers(oldRealSpeed);
}
