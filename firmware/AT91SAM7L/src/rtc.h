// The real-time clock: time of day in packed BCD 0x00HHMMSS, 24-hour, and
// one alarm that can wake the board from the sleep.
#pragma once

// Makes sure the RTC is powered and in 24-hour mode; keeps its time.
void AT91F_RTC_Open();
// Disarms the alarm and forgets an alarm that has already fired.
void AT91F_RTC_Close();
unsigned AT91F_RTC_Get_Time();
// Arms the alarm; each argument is a BCD byte, enable carries the compare
// enables of seconds, minutes and hours in bits 7, 15 and 23.
void AT91F_RTC_Set_Time_Alarm(int seconds, int minutes, int hours, int enable);
// Non-zero once the armed alarm time has been reached; the flag survives the
// wake-up reset that the alarm caused.
int AT91F_RTC_AlarmOccured();
