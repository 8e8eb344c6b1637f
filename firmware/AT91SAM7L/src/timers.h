// Timers 0 to 2 (TC channels) clocked from the master clock / 1024, and the
// busy pause. Timer 1 runs the keyboard scan; 0 and 2 are free.
#pragma once

#include "chip_access.h"

// Calls tick from the timer's interrupt every periodMs milliseconds.
void StartTimer(int timer, int periodMs, TInterruptHandler tick);
void StopTimer(int timer);
// Keeps the running timers' periods after RealCpuSpeed changed from
// oldRealSpeed.
void ReprogramTimers(int oldRealSpeed);
// Busy pause of count steps; callers scale count with RealCpuSpeed.
void wait(int count);
