// The firmware's one thread after every reset: start-up checks, the battery
// policy, the record in backup RAM, and the key loop with its idle and sleep.
#include "application.h"
#include "at91sam7l128.h"
#include "board_pins.h"
#include "chip_access.h"
#include "dbgu.h"
#include "keyboard.h"
#include "keyboard_state.h"
#include "lcd.h"
#include "main.h"
#include "rtc.h"
#include "timers.h"

// The start-up code does not clear these; main sets them first.
int CpuSpeed __attribute__((section(".noinit")));
int BaseCpuSpeed __attribute__((section(".noinit")));
int RealCpuSpeed __attribute__((section(".noinit")));
int ResetCause __attribute__((section(".noinit")));
char TopLine[100];
char BottomLine[100];

namespace {

// Starts in a row with the opposite reading before the battery flag flips.
constexpr int kLowPowerStarts = 101;
constexpr int kSerialBaud = 115200;

// A reading on the other side of the flag counts; the same side resets the
// count.
void UpdateLowPower(int reading) {
  TMyApplication &record = TheApplication;
  const bool low = reading < kBatteryGoodFrom;
  const bool flagged = *reinterpret_cast<const std::uint8_t *>(&record.LowPower) != 0;
  if (low != flagged) {
    ++record.LowPowerCount;
    if (record.LowPowerCount >= kLowPowerStarts) {
      record.LowPower = low;
      record.LowPowerCount = 0;
    }
  } else {
    record.LowPowerCount = 0;
  }
}

bool RecordValid() {
  const auto *words = reinterpret_cast<const std::uint32_t *>(&TheApplication.Marker);
  return words[1] == static_cast<std::uint32_t>(kApplicationMarker >> 32) &&
         words[0] == static_cast<std::uint32_t>(kApplicationMarker);
}

// Written by the keyboard interrupt while main idles.
bool AnyKeyDown() {
  const auto *words = reinterpret_cast<const volatile std::uint32_t *>(&System.KeysDown);
  return words[0] != 0 || words[1] != 0;
}

void HandleKey() {
  Watchdog();
  StopTimer(2);
  const unsigned k = static_cast<unsigned>(KeyBuffGetKey()) & 0xFF;
  SetCPUSpeed(kKeyCpuHz);
  if (KeyPress(static_cast<int>(k))) TurnCalcOff();
  updatescreen(&TheApplication);
  Lcd_Refresh();
  SetCPUSpeed(BaseCpuSpeed);
  SetRTCAlarm(kSwitchOffSpan);
}

}  // namespace

void Sleep() {
  WriteChip(at91::kAicIdcr, at91::kAicAllSources);
  WriteChip(at91::kSupcBomr, at91::kSupcBomrOff);
  StopTimer(0);
  StopTimer(1);
  StopTimer(2);
  SetChipBits(at91::kSupcMr, at91::kSupcMrKeepBackupRamKeyed);
  SetChipBits(at91::kSupcWumr, at91::kSupcWumrRtcAlarm);
  WriteChip(at91::kSupcWumr, ReadChip(at91::kSupcWumr) & at91::kSupcWumrInputDebounceClear);
  SetChipBits(at91::kSupcWumr, at91::kSupcWumrPin);
  WriteChip(at91::kSupcWuir, pins::kMatrixWakeInputs);
  // The wake-up inputs wake on a transition: a key that went down before
  // they were armed would never wake the board.
  if (Keyboard_AnyLineDown()) {
    Keyboard_Resume();
    return;
  }
  WriteChip(at91::kSupcCr, at91::kSupcCoreOff);
  HaltHere();
}

void KeyLoop() {
  for (;;) {
    if (!KeyBuffEmpty()) {
      HandleKey();
      continue;
    }
    if (AT91F_RTC_AlarmOccured() != 0) TurnCalcOff();
    // Sleep returns when a line went down that the scan has not counted
    // yet: idle until its next tick, as while a key is held.
    if (!AnyKeyDown()) Sleep();
    Watchdog();
    WriteChip(at91::kPmcScdr, at91::kPmcScProcessorClock);
  }
}

namespace {

// Every start that leaves the display on arms the switch-off, unless an
// alarm is armed already (a wake-up from the sleep keeps the five minutes
// from the last key) or has fired (the key loop then switches off).
void ArmSwitchOff() {
  if (AT91F_RTC_AlarmOccured() == 0 && !AT91F_RTC_AlarmArmed()) SetRTCAlarm(kSwitchOffSpan);
}

}  // namespace

void RunFirmware() {
  CpuSpeed = kBaseCpuHz;
  BaseCpuSpeed = kBaseCpuHz;
  RealCpuSpeed = kBaseCpuHz;
  // The LCD supply stays on through the sleep only; after a power-up or the
  // off state the controller's display memory cannot be trusted.
  const bool displayWasOn = Lcd_IsOn();
  AT91F_RTC_PowerOn();
  InitRS323(kSerialBaud);
  Keyboard_Init();
  Keyboard_Start();
  const int v = TestVoltage(kBatteryTestFrom, kBatteryTestTo);
  if (v < kBatteryOffBelow) TurnCalcOff();
  UpdateLowPower(v);
  if ((ReadChip(at91::kRstcSr) & at91::kRstcTypeMask) == at91::kRstcTypePowerUp) {
    auto *words = reinterpret_cast<std::uint32_t *>(&TheApplication.Marker);
    words[0] = 0;
    words[1] = 0;
  }
  if (!RecordValid()) {
    init();
    Lcd_Enable(TheApplication.contrast);
    updatescreen(&TheApplication);
    Lcd_Refresh();
  } else {
    Lcd_Enable(TheApplication.contrast);
    if (!displayWasOn) {
      updatescreen(&TheApplication);
      Lcd_Refresh();
    }
  }
  ArmSwitchOff();
  KeyLoop();
}
