// How the calculator board is wired, as the emulator knows it: where each
// key's contact sits on the chip's pins. The emulator keeps this copy of its
// own rather than reading the firmware's board_pins.h, so a wrong pin in the
// firmware shows up on the emulated board as it would on the real one.
//
// The ON key pulls the dedicated wake-up pin low. The other 36 keys form a
// matrix on PIOC: row r (1-7) is line PC(r-1), column c (1-6) is line
// PC(c+6); a pressed key joins its row line to its column line.
#pragma once

namespace board::wiring {

constexpr int kRows = 7;
constexpr unsigned kRowLine[kRows] = {0, 1, 2, 3, 4, 5, 6};
constexpr int kColumns = 6;
constexpr unsigned kColumnLine[kColumns] = {7, 8, 9, 10, 11, 12};
// Six keys in rows 1 and 2, five in each row below.
constexpr int columnsInRow(int row) { return row <= 2 ? 6 : 5; }
// The ON key, row 7 column 1, is not on the matrix but on the wake-up pin.
constexpr int kOnKeyCode = 71;

}  // namespace board::wiring
