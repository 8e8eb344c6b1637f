// The board's past as the debugger ran it, for going back in time: each run
// the debugger asked for (a segment) starts with a snapshot of the whole
// board, and long runs leave one more every so often. Any earlier point is
// a restore of the nearest snapshot before it and a run forward from
// there, inside the segment it belongs to, so that the run sees the same
// inputs (keys, the debugger's writes) as the first time.
//
// A point is a position of the core (instructions run plus interrupts
// entered) within a segment; positions never go down as the board runs.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace gdb {

struct Checkpoint {
  std::uint64_t position;
  std::size_t segment;
  std::vector<std::uint8_t> state;  // the board and the key taps
};

struct Segment {
  std::uint64_t start;
  std::uint64_t end;  // where it stopped; the position now while it runs
  std::uint64_t endTicks;  // the board's time then
  bool step;          // a single step (one instruction, or over one interrupt)
  bool overInterrupts;
};

class BoardHistory {
 public:
  // Positions between the snapshots of one run.
  static constexpr std::uint64_t kCheckpointEvery = 100000;
  // Snapshots kept (a few kilobytes each); the oldest go first.
  static constexpr std::size_t kMaxCheckpoints = 8192;

  // A new run from the current point: whatever came after it is forgotten
  // (a run from the past makes a new future).
  void beginSegment(std::uint64_t position, std::uint64_t ticks, bool step, bool overInterrupts,
                    std::vector<std::uint8_t> state);
  void checkpoint(std::uint64_t position, std::uint64_t ticks, std::vector<std::uint8_t> state);
  void endSegment(std::uint64_t position, std::uint64_t ticks);
  // After going back: the point the board now stands at.
  void moveTo(std::size_t segment, std::uint64_t position);
  void clear();

  bool empty() const { return m_checkpoints.empty(); }
  std::size_t current() const { return m_current; }
  std::uint64_t currentPosition() const { return m_position; }
  const Segment &segment(std::size_t index) const { return m_segments[index - m_firstSegment]; }
  std::size_t firstSegment() const { return m_firstSegment; }
  // The latest segment at or before the current one that holds position,
  // starting at or after a checkpoint still kept.
  std::optional<std::size_t> segmentHolding(std::uint64_t position) const;
  // The checkpoints of a segment at or before position, latest first.
  std::vector<const Checkpoint *> checkpointsBefore(std::size_t segment, std::uint64_t position) const;
  const Checkpoint &oldest() const { return m_checkpoints.front(); }
  std::uint64_t lastCheckpointPosition() const { return m_checkpoints.empty() ? 0 : m_checkpoints.back().position; }

 private:
  void forgetAfterCurrent();

  std::deque<Checkpoint> m_checkpoints;
  std::deque<Segment> m_segments;
  std::size_t m_firstSegment = 0;  // index of m_segments.front()
  std::size_t m_current = 0;
  std::uint64_t m_position = 0;
};

}  // namespace gdb
