// The battery-backed part of the board kept across runs of tallix-board:
// backup RAM and the RTC's time, in a file of its own, replaced in one step
// as TallixState.bin is.
#pragma once

#include <string>

#include "chip.h"

namespace board {

inline constexpr char kBoardStateFileName[] = "TallixBoardState.bin";

enum class StateLoad { Loaded, Missing, Damaged };

// Missing leaves the chip as it is; Damaged too, with the reason in error.
StateLoad LoadBoardState(const std::string &path, chip::Chip &chip, std::string *error);
bool SaveBoardState(const std::string &path, chip::Chip &chip);

}  // namespace board
