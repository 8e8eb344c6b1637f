// Where the calculator's keys sit on the AT91SAM7L128's pins.
//
// The ON key drives the dedicated wake-up pin (low while pressed). The other
// 36 keys form a matrix on PIOC: seven row lines that the scan pulls low one
// at a time, and six column lines that are read back with pull-ups. The
// column lines are the chip's wake-up inputs 7 to 12, so any matrix key wakes
// the board from the sleep while the rows are held low.
#pragma once

#include <cstdint>

#include "at91sam7l128.h"

namespace pins {

constexpr std::uint32_t kKeyPio = at91::kPioCBase;
constexpr unsigned kKeyPioId = at91::kIdPioC;
constexpr int kKeyRows = 7;
constexpr int kKeyColumns = 6;

// Column c (1-6) of the keyboard is PIOC line kColumnLine[c - 1]; wake-up
// input n is PIOC line n, so PC7-PC12 are wake-up inputs 7-12.
constexpr unsigned kColumnLine[kKeyColumns] = {7, 8, 9, 10, 11, 12};
// Row r (1-7) of the keyboard is PIOC line kRowLine[r - 1].
constexpr unsigned kRowLine[kKeyRows] = {0, 1, 2, 3, 4, 5, 6};

constexpr std::uint32_t linesMask(const unsigned *lines, int count) {
  std::uint32_t mask = 0;
  for (int i = 0; i < count; ++i) mask |= 1u << lines[i];
  return mask;
}

constexpr std::uint32_t kColumnMask = linesMask(kColumnLine, kKeyColumns);
constexpr std::uint32_t kRowMask = linesMask(kRowLine, kKeyRows);

// Wake-up input n is PIOC line n, so the wake-up inputs of the matrix are the
// column lines: inputs 7 to 12.
constexpr std::uint32_t kMatrixWakeInputs = kColumnMask;
static_assert(kKeyPio == at91::kPioCBase, "wake-up inputs are PIOC lines");

// Key code of the ON key; it is not on the matrix.
constexpr int kOnKeyCode = 71;

// Debug unit: PC16 receives, PC17 transmits (peripheral A).
constexpr std::uint32_t kDbguPio = at91::kPioCBase;
constexpr std::uint32_t kDbguLines = (1u << 16) | (1u << 17);

}  // namespace pins

// Columns per keyboard row: six in rows 1 and 2, five below.
constexpr int KeyColumnsInRow(int row) { return row <= 2 ? 6 : 5; }

// Every board-service interrupt (keyboard lines, timers) runs at this one
// level, so none nests in another: KeysDown and the key ring see one writer
// at a time.
constexpr std::uint32_t kServicePriority = 4;
