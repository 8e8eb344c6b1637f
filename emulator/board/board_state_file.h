// The battery-backed part of the board kept across runs of tallix-board:
// backup RAM, the RTC's time and whether the board had switched itself off,
// in a file of its own, replaced in one step as TallixState.bin is.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "chip.h"

namespace board {

inline constexpr char kBoardStateFileName[] = "TallixBoardState.bin";

enum class StateLoad { Loaded, Missing, Damaged };

struct BoardState {
  uint32_t rtcTime = 0;  // packed BCD 0x00HHMMSS
  // Core off with the display dark: only the ON key brings it back.
  bool switchedOff = false;
  std::array<uint8_t, chip::kBackupRamSize> backupRam{};
};

// Damaged comes with the reason in error: a file of another size or kind,
// and also one that cannot be read at all (no permission, a directory, a
// FIFO, a name in a folder that does not exist), which is never read past
// its size and never blocks.
StateLoad ReadBoardState(const std::string &path, BoardState *state, std::string *error);
// Into a chip whose reset has already happened (a wake-up reset of a fresh
// chip loses the backup RAM, as the keep bit is not yet set). A board that
// had switched itself off goes off again as its firmware leaves it: core
// off, LCD supply off, RTC and backup RAM powered, only the wake-up pin (ON)
// armed.
void ApplyBoardState(const BoardState &state, chip::Chip &chip);
// What a board in this state does at the start of a run: one that had
// switched itself off stays off until ON; any other wakes from its sleep.
inline chip::ResetType ResumeReset(const BoardState &state) {
  return state.switchedOff ? chip::ResetType::PowerUp : chip::ResetType::WakeUp;
}
// Read and apply; Missing and Damaged leave the chip as it is.
StateLoad LoadBoardState(const std::string &path, chip::Chip &chip, std::string *error);
// False when the file could not be replaced; error then says which step
// failed and why.
bool SaveBoardState(const std::string &path, chip::Chip &chip, std::string *error = nullptr);

}  // namespace board
