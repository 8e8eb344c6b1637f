// Power-off, the wake alarm, the watchdog and the battery test.
#include "at91sam7l128.h"
#include "board_pins.h"
#include "chip_access.h"
#include "lcd.h"
#include "main.h"
#include "rtc.h"
#include "timers.h"

namespace {

// Polls in a row that the wake-up pin must read high before the core goes
// off, so that the ON key being released does not wake the board at once.
constexpr int kWakePinSteadyPolls = 1000;

// Highest level the battery test asks for.
constexpr int kTopTestLevel = 16;

int SettleCount() { return RealCpuSpeed / 1024 / 4; }

void StopAllTimers() {
  StopTimer(0);
  StopTimer(1);
  StopTimer(2);
}

}  // namespace

void Watchdog() { WriteChip(at91::kWdtCr, at91::kWdtRestart); }

// Digit by digit from the lowest; a digit that passes its base carries by
// adding the base's complement. Past 24 hours the day is taken off once, with
// a decimal borrow when the hour's units digit would go below zero (30 h is
// 06, not 0x0C).
int hmsadd(int h1, int h2) {
  int r = (h1 & 0xF) + (h2 & 0xF);
  if (r >= 0xA) r += 6;
  r += (h1 & 0xF0) + (h2 & 0xF0);
  if (r >= 0x60) r += 0xA0;
  r += (h1 & 0xF00) + (h2 & 0xF00);
  if (r >= 0xA00) r += 0x600;
  r += (h1 & 0xF000) + (h2 & 0xF000);
  if (r >= 0x6000) r += 0xA000;
  r += (h1 & 0xF0000) + (h2 & 0xF0000);
  if (r >= 0xA0000) r += 0x60000;
  r += (h1 & 0xF00000) + (h2 & 0xF00000);
  if (r >= 0x240000) {
    r -= 0x240000;
    if ((r & 0xF0000) > 0x90000) r -= 0x60000;
  }
  return r;
}

void SetRTCAlarm(unsigned time) {
  AT91F_RTC_Close();
  AT91F_RTC_Open();
  const unsigned t = AT91F_RTC_Get_Time();
  const unsigned t2 =
      static_cast<unsigned>(hmsadd(static_cast<int>(t), static_cast<int>(time)));
  AT91F_RTC_Set_Time_Alarm(static_cast<int>(t2 & 0xFF), static_cast<int>((t2 >> 8) & 0xFF),
                           static_cast<int>((t2 >> 16) & 0xFF), kAlarmOnHms);
}

int TestVoltage(int min, int max) {
  int first = min - at91::kSupcMonitorBaseTenths;
  if (first < 0) first = 0;
  int last = max - at91::kSupcMonitorBaseTenths;
  if (last > kTopTestLevel) last = kTopTestLevel;
  for (int n = first; n <= last; ++n) {
    WriteChip(at91::kSupcBomr, at91::kSupcBomrContinuous | static_cast<std::uint32_t>(n));
    wait(SettleCount());
    if ((ReadChip(at91::kSupcSr) & at91::kSupcSrBelowThreshold) != 0) {
      WriteChip(at91::kSupcBomr, at91::kSupcBomrOff);
      return n + at91::kSupcMonitorBaseTenths;
    }
  }
  WriteChip(at91::kSupcBomr, at91::kSupcBomrOff);
  return kSupplyAbove;
}

void TurnCalcOff() {
  SetCPUSpeed(BaseCpuSpeed);
  WriteChip(at91::kAicIdcr, at91::kAicAllSources);
  Lcd_Disable();
  int i = 0;
  do {
    Watchdog();
    if ((ReadChip(at91::kSupcSr) & at91::kSupcSrWakeupPinHigh) == 0) {
      i = 0;
    } else {
      ++i;
    }
  } while (i != kWakePinSteadyPolls);
  WriteChip(at91::kSupcBomr, at91::kSupcBomrOff);
  StopAllTimers();
  // The key matrix port: every line an input with its pull-up, under PIO
  // control, so that nothing drives the keys while the core is off.
  WriteChip(pins::kKeyPio + at91::kPioPuer, at91::kPioAllLines);
  WriteChip(pins::kKeyPio + at91::kPioOdr, at91::kPioAllLines);
  WriteChip(pins::kKeyPio + at91::kPioPer, at91::kPioAllLines);
  wait(SettleCount());
  WriteChip(at91::kPmcPcdr, at91::sourceBit(pins::kKeyPioId));
  SetChipBits(at91::kSupcMr, at91::kSupcMrKeepBackupRamKeyed);
  AT91F_RTC_Close();
  ClearChipBits(at91::kSupcWumr, at91::kSupcWumrRtcAlarm);
  WriteChip(at91::kSupcWumr, ReadChip(at91::kSupcWumr) & at91::kSupcWumrInputDebounceClear);
  WriteChip(at91::kSupcWumr, ReadChip(at91::kSupcWumr) & at91::kSupcWumrPinDebounceClear);
  SetChipBits(at91::kSupcWumr, at91::kSupcWumrPin);
  WriteChip(at91::kSupcWuir, ReadChip(at91::kSupcWuir) & at91::kSupcWuirInputsClear);
  WriteChip(at91::kSupcCr, at91::kSupcCoreOff);
  HaltHere();
}
