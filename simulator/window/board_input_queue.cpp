/*
 * Hands out queued inputs in arrival order, spacing key edges by the gap.
 */
#include "board_input_queue.h"

std::vector<BoardInput> BoardInputQueue::takeDue(uint64_t now) {
  std::vector<BoardInput> due;
  while (!m_waiting.empty()) {
    const BoardInput &front = m_waiting.front();
    if (isEdge(front)) {
      // With a gap of 60, an edge applied at 100 holds the next until 160.
      if (m_lastEdge && now < *m_lastEdge + m_gap) break;
      m_lastEdge = now;
    }
    due.push_back(front);
    m_waiting.pop_front();
  }
  return due;
}

std::optional<uint64_t> BoardInputQueue::nextDue() const {
  if (m_waiting.empty()) return std::nullopt;
  if (!isEdge(m_waiting.front()) || !m_lastEdge) return 0;
  return *m_lastEdge + m_gap;
}
