// What the window asks of the board, in the order it asked, on its way to the
// board thread: key contacts closed and opened, key reports, power-ups.
//
// The board's keyboard debounces: a contact has to stay closed, and then
// open, for a few scans before the firmware believes it. A click can be
// shorter than that (the second press of a double click is released at
// once), so a key edge is applied no sooner than kMinKeyEdgeGapMs of virtual
// time after the edge before it; a key held longer stays closed exactly as
// long as it is held.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

inline constexpr uint64_t kMinKeyEdgeGapMs = 60;

struct BoardInput {
  enum class Kind { KeyDown, KeyUp, KeyReport, PowerUp };
  Kind kind;
  int code = 0;  // the key, for every kind but PowerUp
  bool operator==(const BoardInput &) const = default;
};

// Not thread-safe: its owner guards it.
class BoardInputQueue {
 public:
  explicit BoardInputQueue(uint64_t minKeyEdgeGapTicks) : m_gap(minKeyEdgeGapTicks) {}

  void push(BoardInput input) { m_waiting.push_back(input); }
  // The inputs due at virtual time now, in order of arrival. A key edge that
  // is not due yet holds back everything behind it.
  std::vector<BoardInput> takeDue(uint64_t now);
  // When the first waiting input becomes due (0: at once); none when nothing waits.
  std::optional<uint64_t> nextDue() const;
  bool empty() const { return m_waiting.empty(); }
  void clear() { m_waiting.clear(); }

 private:
  static bool isEdge(const BoardInput &input) {
    return input.kind == BoardInput::Kind::KeyDown || input.kind == BoardInput::Kind::KeyUp;
  }

  uint64_t m_gap;
  std::deque<BoardInput> m_waiting;
  std::optional<uint64_t> m_lastEdge;  // virtual time of the last edge applied
};
