/*
 * Starts a board, either fresh or from a kept state, ends its run with the saves, and converts
 * between wall-clock time and virtual ticks. In EndRun a failed save is remembered and the later
 * steps still run, so the input is closed in every case.
 */
#include "board_runner.h"

#include <fstream>

#include "power_stats.h"

namespace board {

void SwitchOn(Board &board, const BoardState *kept) {
  if (kept == nullptr) {
    board.powerUp();
    return;
  }
  board.injectReset(ResumeReset(*kept));
  ApplyBoardState(*kept, board.chip());
}

bool EndRun(Board &board, const RunEnd &end) {
  const auto say = [&end](const std::string &line) {
    if (end.say) end.say(line);
  };
  if (end.stopInput) end.stopInput();
  bool saved = true;
  std::string error;
  if (!end.stateFile.empty() && !SaveBoardState(end.stateFile, board.chip(), &error)) {
    say("could not write " + end.stateFile + ": " + error);
    saved = false;
  }
  if (end.saveMore && !end.saveMore()) saved = false;
  if (!end.powerReportFile.empty()) {
    std::ofstream json(end.powerReportFile);
    writePowerJson(board.powerStats(), json);
    // Closing flushes the buffered output, so a write that fails only at that point still shows in
    // the stream's state tested next.
    json.close();
    if (!json) {
      say("could not write " + end.powerReportFile);
      saved = false;
    }
  }
  if (end.closeInput) end.closeInput();
  return saved;
}

void WallClockPace::anchor(uint64_t now) {
  m_wall = Clock::now();
  m_virtual = now;
}

uint64_t WallClockPace::due() const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_wall).count();
  // Multiplying before dividing keeps the fraction of a second: 500000 microseconds at 32768 Hz
  // give 16384 ticks.
  return m_virtual + static_cast<uint64_t>(elapsed) * chip::kSlowClockHz / 1000000;
}

WallClockPace::Clock::time_point WallClockPace::wallAt(uint64_t ticks) const {
  const uint64_t ahead = ticks > m_virtual ? ticks - m_virtual : 0;
  return m_wall + std::chrono::microseconds(ahead * 1000000 / chip::kSlowClockHz);
}

}  // namespace board
