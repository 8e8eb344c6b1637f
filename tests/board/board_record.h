// The game record in the board's backup RAM, read field by field from its
// bytes (offsets of TMyApplication on the board: the state is one byte).
#pragma once

#include <cstdint>
#include <cstring>

#include "chip.h"

namespace board_test {

struct BoardRecord {
  uint64_t marker;
  uint32_t targetNumber;
  uint32_t userentry;
  int32_t tryCounter;
  uint8_t state;
  int32_t lowPowerCount;
  uint8_t lowPower;
};

inline BoardRecord ReadBoardRecord(chip::Chip &chip) {
  const uint8_t *b = chip.backupRam();
  BoardRecord r{};
  std::memcpy(&r.marker, b + 0, 8);
  std::memcpy(&r.targetNumber, b + 8, 4);
  std::memcpy(&r.userentry, b + 12, 4);
  std::memcpy(&r.tryCounter, b + 16, 4);
  r.state = b[20];
  std::memcpy(&r.lowPowerCount, b + 24, 4);
  r.lowPower = b[28];
  return r;
}

inline constexpr uint64_t kValidMarker = 0x12BC67D9FE3954AFull;

}  // namespace board_test
