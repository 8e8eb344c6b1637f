// What every host of the board does around it, written once for tallix-board
// and the window on the board: switching it on, and pacing its virtual time
// to the wall clock.
#pragma once

#include <chrono>
#include <cstdint>

#include "board.h"
#include "board_state_file.h"

namespace board {

// A board whose battery stayed in (kept: the state a state file held) goes
// on as it was left (ResumeReset: it wakes from its sleep, or stays off
// until ON); a new one powers up. The state is applied after the reset: a
// wake-up reset of a fresh chip does not keep the backup RAM.
void SwitchOn(Board &board, const BoardState *kept);

// Virtual time against the wall clock, from an anchor: where the board was
// at a moment of the wall clock.
class WallClockPace {
 public:
  using Clock = std::chrono::steady_clock;

  // The wall clock starts again from here: now is the board's virtual time.
  void anchor(uint64_t now);
  // The virtual tick the wall clock has reached.
  uint64_t due() const;
  // When the wall clock reaches virtual tick ticks.
  Clock::time_point wallAt(uint64_t ticks) const;

 private:
  Clock::time_point m_wall = Clock::now();
  uint64_t m_virtual = 0;
};

}  // namespace board
