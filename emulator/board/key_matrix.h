// The calculator's keys as contacts on the chip's pins (board_wiring.h): a
// matrix key joins its row line to its column line on PIOC, the ON key pulls
// the wake-up pin low.
#pragma once

#include "chip.h"

namespace board {

// True for the 37 key codes of the keyboard (11-16, 21-26, 31-35, ... 71-75).
bool isBoardKey(int code);
// Closes (down) or opens the key's contact. Codes that are not keys do nothing.
void setBoardKey(chip::Chip &chip, int code, bool down);

}  // namespace board
