// Keys that a debugger asked for (monitor key), pressed and released in
// virtual time as a person taps them: down for the down time, then the up
// time before the next one goes down. They happen while the core runs; a
// key that is down when the core stops stays down until it runs again.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "bench_server.h"
#include "board.h"

namespace gdb {

class KeyTaps {
 public:
  explicit KeyTaps(board::KeyTiming timing) : m_timing(timing) {}
  void add(int code);
  // Presses and releases what is due at the board's time.
  void apply(board::Board &board);
  // The board time of the next press or release; nothing when none is waiting.
  std::optional<uint64_t> nextChange() const;
  // Lets go of the key held and forgets the rest.
  void clear(board::Board &board);
  template <class Fields>
  void stateFields(Fields &&f) {
    f(m_waiting, m_down, m_releaseAt, m_nextPressAt);
  }

 private:
  board::KeyTiming m_timing;
  std::deque<int> m_waiting;
  std::optional<int> m_down;  // the key held now
  uint64_t m_releaseAt = 0;
  uint64_t m_nextPressAt = 0;  // after the last release and the up time
};

}  // namespace gdb
