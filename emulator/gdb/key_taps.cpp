/*
 * Turns queued key codes into timed presses and releases on the board, one key held at a time: add
 * queues a code, apply does what is due, and nextChange tells when apply next has work.
 */
#include "key_taps.h"

#include <algorithm>

namespace gdb {

void KeyTaps::add(int code) { m_waiting.push_back(code); }

void KeyTaps::apply(board::Board &board) {
  for (;;) {
    const uint64_t now = board.now();
    if (m_down && now >= m_releaseAt) {
      board.setKey(*m_down, false);
      m_down.reset();
      // Counted from when the release was due, not from now, so a late call does not stretch the
      // gap.
      m_nextPressAt = m_releaseAt + board::ticksFromMs(m_timing.upMs);
      continue;
    }
    if (!m_down && !m_waiting.empty() && now >= m_nextPressAt) {
      m_down = m_waiting.front();
      m_waiting.pop_front();
      board.setKey(*m_down, true);
      m_releaseAt = now + board::ticksFromMs(m_timing.downMs);
      continue;
    }
    return;
  }
}

std::optional<uint64_t> KeyTaps::nextChange() const {
  if (m_down) return m_releaseAt;
  if (!m_waiting.empty()) return m_nextPressAt;
  return std::nullopt;
}

void KeyTaps::clear(board::Board &board) {
  if (m_down) board.setKey(*m_down, false);
  m_down.reset();
  m_waiting.clear();
  m_nextPressAt = 0;
}

}  // namespace gdb
