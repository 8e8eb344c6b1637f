#include "board_runner.h"

namespace board {

void SwitchOn(Board &board, const BoardState *kept) {
  if (kept == nullptr) {
    board.powerUp();
    return;
  }
  board.injectReset(ResumeReset(*kept));
  ApplyBoardState(*kept, board.chip());
}

void WallClockPace::anchor(uint64_t now) {
  m_wall = Clock::now();
  m_virtual = now;
}

uint64_t WallClockPace::due() const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_wall).count();
  return m_virtual + static_cast<uint64_t>(elapsed) * chip::kSlowClockHz / 1000000;
}

WallClockPace::Clock::time_point WallClockPace::wallAt(uint64_t ticks) const {
  const uint64_t ahead = ticks > m_virtual ? ticks - m_virtual : 0;
  return m_wall + std::chrono::microseconds(ahead * 1000000 / chip::kSlowClockHz);
}

}  // namespace board
