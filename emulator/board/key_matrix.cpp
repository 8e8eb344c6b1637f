#include "key_matrix.h"

#include "board_pins.h"

namespace board {

bool isBoardKey(int code) {
  const int row = code / 10, column = code % 10;
  return row >= 1 && row <= pins::kKeyRows && column >= 1 && column <= KeyColumnsInRow(row);
}

void setBoardKey(chip::Chip &chip, int code, bool down) {
  if (!isBoardKey(code)) return;
  if (code == pins::kOnKeyCode) {
    chip.setWakeupPin(!down);  // active low
    return;
  }
  const unsigned row = pins::kRowLine[code / 10 - 1], column = pins::kColumnLine[code % 10 - 1];
  chip.setSwitch(chip::PioC, row, chip::PioC, column, down);
}

}  // namespace board
