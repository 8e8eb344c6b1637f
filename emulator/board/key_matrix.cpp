/*
 * Turns a key code, row in the tens and column in the units, into a contact closed or opened on
 * the chip.
 */
#include "key_matrix.h"

#include "board_wiring.h"

namespace board {

bool isBoardKey(int code) {
  const int row = code / 10, column = code % 10;
  return row >= 1 && row <= wiring::kRows && column >= 1 && column <= wiring::columnsInRow(row);
}

void setBoardKey(chip::Chip &chip, int code, bool down) {
  if (!isBoardKey(code)) return;
  if (code == wiring::kOnKeyCode) {
    chip.setWakeupPin(!down);  // active low
    return;
  }
  // Code 23 uses kRowLine[1] and kColumnLine[2].
  const unsigned row = wiring::kRowLine[code / 10 - 1], column = wiring::kColumnLine[code % 10 - 1];
  chip.setSwitch(chip::PioC, row, chip::PioC, column, down);
}

}  // namespace board
