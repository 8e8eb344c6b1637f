// What every host of the board does around it, written once for tallix-board
// and the window on the board: switching it on, pacing its virtual time to
// the wall clock, and the end of a run with its saves.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "board.h"
#include "board_state_file.h"

namespace board {

// A board whose battery stayed in (kept: the state a state file held) goes
// on as it was left (ResumeReset: it wakes from its sleep, or stays off
// until ON); a new one powers up. The state is applied after the reset: a
// wake-up reset of a fresh chip does not keep the backup RAM.
void SwitchOn(Board &board, const BoardState *kept);

// The end of a run: no more input taken (the keys already taken finish),
// the board's state saved, and only then the input closed, so a client that
// sees its connection end finds every key it was answered in the file.
struct RunEnd {
  // Returns once the input takes no more and the keys it took are done:
  // the board is the caller's from then on. None: the run had no input.
  std::function<void()> stopInput;
  std::string stateFile;  // backup RAM and clock; empty: none kept
  // The host's own files, after the state file (a record, a snapshot, the
  // printed reports): false when one failed, having said why.
  std::function<bool()> saveMore;
  std::string powerReportFile;  // the power report as JSON; empty: none
  std::function<void()> closeInput;
  // A failed save, without the program's prefix.
  std::function<void(const std::string &line)> say;
};

// Runs the steps of end in that order. False when a save failed (each is
// said): a failure also after a stop.
bool EndRun(Board &board, const RunEnd &end);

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
