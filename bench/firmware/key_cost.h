// What one key costs the board image on the emulated board: instructions
// from the press (the board asleep) to the next sleep, and the part of them
// run at the fast clock, counted from the core's own instruction count and
// the master clock in force (no help from the firmware).
#pragma once

#include <cstdint>
#include <string>

#include "firmware_image.h"

namespace firmware_bench {

struct KeyCost {
  uint64_t wakeToSleep = 0;  // instructions from the press to the next sleep (wake-up reset included)
  uint64_t fastClock = 0;    // of those, run while the master clock was above the main clock
  bool handled = false;      // the board went back to sleep within the limit
};

// Powers a board up, lets it fall asleep, then holds key code for holdMs
// (0: a contact spike of 0.1 ms) and lets it fall asleep again.
KeyCost MeasureKey(const board::FirmwareImage &image, int code, uint32_t holdMs);

}  // namespace firmware_bench
