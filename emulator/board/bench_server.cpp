#include "bench_server.h"

#include <algorithm>

#include "key_matrix.h"
#include "test_bench_protocol.h"

namespace board {

// What the glass shows: the commons and segments the controller drives.
void BoardLcdRows(const chip::Chip &chip, uint64_t rows[10]) { chip.lcdShown(rows); }

BoardBenchSession::BoardBenchSession(Board &board, KeyTiming timing, std::function<void(uint64_t)> run,
                                     std::ostream &log)
    : m_board(board), m_timing(timing), m_run(std::move(run)), m_log(log), m_random(timing.seed | 1) {}

void BoardBenchSession::settle() {
  if (!m_board.runUntilQuiet(ticksFromMs(kQuietLimitMs)) && !m_board.faulted()) {
    m_log << "tallix-board: the board did not settle within " << kQuietLimitMs / 1000
          << " s of virtual time; answering with the display as it is\n";
  }
}

void BoardBenchSession::key(uint8_t code) {
  if (!isBoardKey(code)) {
    m_log << "tallix-board: byte " << int{code} << " is no key of the board; ignored\n";
    return;
  }
  const uint64_t down = ticksFromMs(m_timing.downMs), up = ticksFromMs(m_timing.upMs);
  const uint64_t pressing = chatter(code, true);
  m_run(down - std::min(down, pressing));
  const uint64_t releasing = chatter(code, false);
  m_run(up - std::min(up, releasing));
}

// xorshift64*: small, and the same sequence on every platform.
uint64_t BoardBenchSession::nextRandom() {
  m_random ^= m_random >> 12;
  m_random ^= m_random << 25;
  m_random ^= m_random >> 27;
  return m_random * 0x2545F4914F6CDD1Dull;
}

// Pieces of 1 tick (30 us) up to a third of the bounce time, each toggling
// the contact, until the time it settles, itself anywhere in the bounce time.
uint64_t BoardBenchSession::chatter(int code, bool closed) {
  m_board.setKey(code, closed);
  const uint64_t bounce = ticksFromMs(m_timing.bounceMs);
  if (bounce == 0) return 0;
  const uint64_t settle = nextRandom() % (bounce + 1);
  const uint64_t longest = std::max<uint64_t>(1, bounce / 3);
  bool level = closed;
  uint64_t t = 0;
  while (t < settle) {
    const uint64_t piece = std::min(settle - t, 1 + nextRandom() % longest);
    m_run(piece);
    t += piece;
    level = !level;
    m_board.setKey(code, level);
  }
  if (level != closed) m_board.setKey(code, closed);
  return t;
}

void BoardBenchSession::textQuery(AnswerSink &sink) {
  settle();
  const std::string answer = EncodeTextAnswer("", "");  // the board has no text lines to report
  sink.write(answer.data(), answer.size());
}

void BoardBenchSession::lcdQuery(AnswerSink &sink) {
  settle();
  uint64_t rows[10];
  BoardLcdRows(m_board.chip(), rows);
  char dump[kLcdDumpSize];
  FormatLcdDump(rows, dump);
  const std::string answer = EncodeLcdAnswer(dump);
  sink.write(answer.data(), answer.size());
}

void BoardBenchSession::wait(uint32_t milliseconds) { m_run(ticksFromMs(milliseconds)); }

void BoardBenchSession::restart() {
  if (m_restart) {
    m_restart();
  } else {
    m_log << "tallix-board: no start state to go back to; restart request ignored\n";
  }
}

}  // namespace board
