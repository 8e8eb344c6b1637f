// The test-bench protocol on the board: the simulator's bytes, handled in
// order, with keys pressed on the key matrix with a person's timing.
//
//   0x51 "Q"  LCD answer (0xA1 and the dump of the LCD controller's display
//             memory), once the board is asleep, off or idle again
//   0x54 "T"  text answer: two empty lines, 00 00
//   0x57 "W"  followed by a 32-bit little-endian count of milliseconds: runs
//             that much virtual time; no answer (board-only)
//   0x52 "R"  back to the state the board started in (board-only; no
//             answer): a runner starts its next scenario on the same board
//   a key     pressed for the down time, released, then the up time passes
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

#include "board.h"
#include "test_bench_session.h"

namespace board {

inline constexpr uint8_t kWaitRequest = 0x57;  // "W"
inline constexpr uint8_t kRestartRequest = 0x52;  // "R"
inline constexpr uint64_t kDefaultKeyDownMs = 80, kDefaultKeyUpMs = 120;
inline constexpr uint64_t kQuietLimitMs = 10000;  // a query waits at most this long for the board to settle

struct KeyTiming {
  uint64_t downMs = kDefaultKeyDownMs;
  uint64_t upMs = kDefaultKeyUpMs;
};

class BoardBenchSession {
 public:
  // run moves virtual time on (the board's runFor, or a paced version of it).
  BoardBenchSession(Board &board, KeyTiming timing, std::function<void(uint64_t ticks)> run, std::ostream &log);
  // False once the board has stopped on a fault: nothing more can be served.
  bool handle(uint8_t byte, AnswerSink &sink);
  // What a restart request does (the program puts the board back to its
  // start snapshot); without one the request is ignored.
  void setRestart(std::function<void()> restart) { m_restart = std::move(restart); }
  // A wait request whose count is still coming is all the session holds
  // between two bytes (a key tap is over before handle returns).
  template <class Fields>
  void stateFields(Fields &&f) {
    f(m_countBytesLeft, m_count);
  }

 private:
  void tapKey(int code);
  void answerLcd(AnswerSink &sink);

  Board &m_board;
  KeyTiming m_timing;
  std::function<void(uint64_t)> m_run;
  std::ostream &m_log;
  int m_countBytesLeft = 0;
  uint32_t m_count = 0;
  std::function<void()> m_restart;
};

// The display as the board shows it: the LCD controller's memory while the
// LCD is on, nothing while it is dark.
void BoardLcdRows(const chip::Chip &chip, uint64_t rows[10]);

}  // namespace board
