/*
 * Keeps two queues in step, runs and the snapshots taken in them, with a cursor for where the
 * board stands. Segment numbers stay fixed while old entries drop off the front, because
 * m_firstSegment moves up with them. A new run first cuts off what lies after the cursor, so both
 * queues stay in time order, which the backward searches rely on.
 */
#include "board_history.h"

namespace gdb {

void BoardHistory::forgetAfterCurrent() {
  if (m_segments.empty()) return;
  // With first segment 5 and current 7, keep is 3: segments 5, 6 and 7 stay.
  const std::size_t keep = m_current - m_firstSegment + 1;
  while (m_segments.size() > keep) m_segments.pop_back();
  m_segments.back().end = m_position;
  while (!m_checkpoints.empty() && (m_checkpoints.back().segment > m_current ||
                                    (m_checkpoints.back().segment == m_current && m_checkpoints.back().position > m_position))) {
    m_checkpoints.pop_back();
  }
}

void BoardHistory::beginSegment(std::uint64_t position, std::uint64_t ticks, bool step, bool overInterrupts,
                                std::vector<std::uint8_t> state) {
  forgetAfterCurrent();
  m_segments.push_back(Segment{position, position, ticks, step, overInterrupts});
  m_current = m_firstSegment + m_segments.size() - 1;
  m_position = position;
  // Comes last, since it stamps the snapshot with m_current and writes to the newest segment.
  checkpoint(position, ticks, std::move(state));
}

void BoardHistory::checkpoint(std::uint64_t position, std::uint64_t ticks, std::vector<std::uint8_t> state) {
  m_checkpoints.push_back(Checkpoint{position, m_current, std::move(state)});
  m_segments.back().end = position;
  m_segments.back().endTicks = ticks;
  m_position = position;
  while (m_checkpoints.size() > kMaxCheckpoints) {
    m_checkpoints.pop_front();
    // A segment whose first snapshot has gone cannot be run again.
    while (!m_segments.empty() && m_firstSegment < m_checkpoints.front().segment) {
      m_segments.pop_front();
      ++m_firstSegment;
    }
  }
}

void BoardHistory::endSegment(std::uint64_t position, std::uint64_t ticks) {
  if (m_segments.empty()) return;
  m_segments.back().end = position;
  m_segments.back().endTicks = ticks;
  m_position = position;
}

void BoardHistory::moveTo(std::size_t segment, std::uint64_t position) {
  m_current = segment;
  m_position = position;
}

void BoardHistory::clear() {
  m_checkpoints.clear();
  m_segments.clear();
  m_firstSegment = 0;
  m_current = 0;
  m_position = 0;
}

std::optional<std::size_t> BoardHistory::segmentHolding(std::uint64_t position) const {
  if (m_segments.empty()) return std::nullopt;
  // The test comes before the decrement, so the unsigned index visits m_firstSegment too and never
  // wraps below zero.
  for (std::size_t i = m_current + 1; i-- > m_firstSegment;) {
    const Segment &s = segment(i);
    // After going back, the current segment counts only up to the cursor, not to its recorded end.
    const std::uint64_t end = i == m_current ? m_position : s.end;
    if (position >= s.start && position <= end && !checkpointsBefore(i, position).empty()) return i;
    if (s.end < position) break;
  }
  return std::nullopt;
}

std::vector<const Checkpoint *> BoardHistory::checkpointsBefore(std::size_t segment, std::uint64_t position) const {
  std::vector<const Checkpoint *> found;
  for (auto it = m_checkpoints.rbegin(); it != m_checkpoints.rend(); ++it) {
    // Segment numbers only fall from here on, so no later match is possible. The pointers found
    // hold until their checkpoint is dropped.
    if (it->segment < segment) break;
    if (it->segment == segment && it->position <= position) found.push_back(&*it);
  }
  return found;
}

}  // namespace gdb
