// The real-time clock: time of day in packed BCD 0x00HHMMSS, 24-hour, and
// one alarm that can wake the board from the sleep.
#pragma once

// Switches the RTC's supply on (supply mode bit 18) and waits until the
// supply controller reports it (status bit 10). After a power-up the RTC
// must not be touched before this.
void AT91F_RTC_PowerOn();
// Makes sure the RTC is powered and in 24-hour mode; keeps its time.
void AT91F_RTC_Open();
// Whether an alarm is armed (any compare enable set).
bool AT91F_RTC_AlarmArmed();
// Disarms the alarm and forgets an alarm that has already fired.
void AT91F_RTC_Close();
unsigned AT91F_RTC_Get_Time();
// Arms the alarm; each argument is a BCD byte, enable carries the compare
// enables of seconds, minutes and hours in bits 7, 15 and 23.
void AT91F_RTC_Set_Time_Alarm(int seconds, int minutes, int hours, int enable);
// Non-zero once the armed alarm time has been reached; the flag survives the
// wake-up reset that the alarm caused.
int AT91F_RTC_AlarmOccured();
