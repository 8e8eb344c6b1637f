// The firmware's main module: clock bookkeeping, clock control, power-off,
// the wake alarm, the watchdog and the battery test.
#pragma once

#include <cstdint>

// Frequencies in Hz: the last request, the board's normal clock and the
// clock actually produced. Every timed pause scales with RealCpuSpeed.
extern int CpuSpeed;
extern int BaseCpuSpeed;
extern int RealCpuSpeed;
extern int ResetCause;
extern char TopLine[100];
extern char BottomLine[100];

constexpr int kBaseCpuHz = 1900000;
constexpr int kKeyCpuHz = 30000000;
constexpr unsigned kSwitchOffSpan = 0x500;  // 00:05:00, packed BCD
// Alarm compare enables of seconds, minutes and hours (bit 7 of each byte).
constexpr int kAlarmOnHms = 0x00808080;

// Battery readings, in tenths of a volt. The start measures from 2.1 V to
// 2.5 V; a supply at or above every tested threshold reads as kSupplyAbove.
constexpr int kBatteryTestFrom = 21;
constexpr int kBatteryTestTo = 25;
constexpr int kSupplyAbove = 35;
// Below this the board switches off at once; below kBatteryGoodFrom the
// battery counts as low.
constexpr int kBatteryOffBelow = 22;
constexpr int kBatteryGoodFrom = 24;

// Switches the master clock to freq Hz as far as the clock sources allow;
// freq below 1 means BaseCpuSpeed.
void SetCPUSpeed(int freq);
void Watchdog();
// Arms the RTC alarm at the current time plus time (packed BCD 0x00HHMMSS).
void SetRTCAlarm(unsigned time);
// Battery reading in tenths of a volt: the lowest supply-monitor threshold
// from min to max that the supply lies below, or kSupplyAbove when it lies below none.
int TestVoltage(int min, int max);

// Used only inside the main module; declared here so that tests reach them.
[[noreturn]] void TurnCalcOff();
int hmsadd(int h1, int h2);
// What main runs after every reset; never returns.
[[noreturn]] void RunFirmware();
// The key loop and the sleep; never return.
[[noreturn]] void KeyLoop();
// The sleep; returns only when a key is found down after the wake-up inputs
// were armed, with the keyboard scan running again.
void Sleep();
