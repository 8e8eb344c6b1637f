/*
 * Drives the real-time clock and its one alarm through chip registers, keeping no state in RAM.
 * Opening the clock powers it before touching its mode register. Arming writes the alarm time and
 * then clears the alarm flag, which the occurrence test later reads.
 */
#include "rtc.h"

#include "at91sam7l128.h"
#include "chip_access.h"

void AT91F_RTC_PowerOn() {
  if ((ReadChip(at91::kSupcMr) & at91::kSupcMrRtcOn) == 0) {
    // The other mode bits are carried over; the key field is masked out before the key goes in.
    WriteChip(at91::kSupcMr,
              at91::kSupcKey | (ReadChip(at91::kSupcMr) & ~at91::kSupcKeyMask) | at91::kSupcMrRtcOn);
  }
  WaitChipBits(at91::kSupcSr, at91::kSupcSrRtcPowered);
}

void AT91F_RTC_Open() {
  AT91F_RTC_PowerOn();
  WriteChip(at91::kRtcMr, 0);
}

bool AT91F_RTC_AlarmArmed() {
  return (ReadChip(at91::kRtcTimalr) & at91::kRtcAlarmEnables) != 0;
}

void AT91F_RTC_Close() {
  WriteChip(at91::kRtcIdr, at91::kRtcAllEvents);
  WriteChip(at91::kRtcTimalr, 0);
  // Cleared only after the compare enables are off, so a late match cannot set it again.
  WriteChip(at91::kRtcSccr, at91::kRtcSrAlarm);
}

// The counter can change between two reads; two equal reads in a row are a
// consistent time.
unsigned AT91F_RTC_Get_Time() {
  std::uint32_t time = ReadChip(at91::kRtcTimr);
  for (;;) {
    const std::uint32_t again = ReadChip(at91::kRtcTimr);
    if (again == time) break;
    time = again;
  }
  return time & at91::kRtcTimeMask;
}

void AT91F_RTC_Set_Time_Alarm(int seconds, int minutes, int hours, int enable) {
  // Seven bits keep an argument out of its own enable bit: seconds 0x59 pass whole, bit 7 comes
  // from enable.
  const auto byte = [](int value) { return static_cast<std::uint32_t>(value) & 0x7F; };
  WriteChip(at91::kRtcTimalr, byte(seconds) | (byte(minutes) << 8) | ((byte(hours) & 0x3F) << 16) |
                                  (static_cast<std::uint32_t>(enable) & at91::kRtcAlarmEnables));
  WriteChip(at91::kRtcSccr, at91::kRtcSrAlarm);
}

int AT91F_RTC_AlarmOccured() {
  return (ReadChip(at91::kRtcSr) & at91::kRtcSrAlarm) != 0 ? 1 : 0;
}
