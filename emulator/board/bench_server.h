// The test-bench requests on the board (the protocol's ByteDispatcher reads
// the bytes): keys pressed on the key matrix with a person's timing.
//
//   Q  LCD answer (0xA1 and the dump of the LCD controller's display
//      memory), once the board is asleep, off or idle again
//   T  text answer: two empty lines, 00 00
//   W  with its count of milliseconds: runs that much virtual time; no answer
//   R  back to the state the board started in (no answer): a runner starts
//      its next scenario on the same board
//   a key: pressed for the down time, released, then the up time passes; with
//      a bounce time the contact chatters at the press and at the release
//      for up to that long (seeded, so a run repeats)
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

#include "board.h"
#include "byte_dispatcher.h"

namespace board {

inline constexpr uint64_t kDefaultKeyDownMs = 80, kDefaultKeyUpMs = 120;
inline constexpr uint64_t kQuietLimitMs = 10000;  // a query waits at most this long for the board to settle

struct KeyTiming {
  uint64_t downMs = kDefaultKeyDownMs;
  uint64_t upMs = kDefaultKeyUpMs;
  uint64_t bounceMs = 0;  // each contact chatters for up to this long at its press and its release
  uint64_t seed = 1;      // of the chatter
};

class BoardBenchSession final : public BenchBackend {
 public:
  // run moves virtual time on (the board's runFor, or a paced version of it).
  BoardBenchSession(Board &board, KeyTiming timing, std::function<void(uint64_t ticks)> run, std::ostream &log);

  void key(uint8_t code) override;
  void lcdQuery(AnswerSink &sink) override;
  void textQuery(AnswerSink &sink) override;
  void wait(uint32_t milliseconds) override;
  // False once the board has stopped on a fault: nothing more can be served.
  bool serving() const override { return !m_board.faulted(); }
  void restart() override;
  // What a restart request does (the program puts the board back to its
  // start snapshot); without one the request is ignored.
  void setRestart(std::function<void()> restart) { m_restart = std::move(restart); }
  // Between two bytes the session holds only where the chatter's random
  // sequence is: a key tap is over before the dispatcher returns, and a wait
  // request's count belongs to the client's dispatcher, which ends with the
  // client.
  template <class Fields>
  void stateFields(Fields &&f) {
    f(m_random);
  }

 private:
  void settle();
  // The contact opens and closes at random for up to the bounce time and
  // settles closed (or open); returns the ticks that took.
  uint64_t chatter(int code, bool closed);
  uint64_t nextRandom();

  Board &m_board;
  KeyTiming m_timing;
  std::function<void(uint64_t)> m_run;
  std::ostream &m_log;
  std::function<void()> m_restart;
  uint64_t m_random;
};

// The display as the board shows it: what the LCD controller drives of its
// memory (the commons and segments of its mode register) while the LCD is
// on, nothing while it is dark.
void BoardLcdRows(const chip::Chip &chip, uint64_t rows[10]);

}  // namespace board
