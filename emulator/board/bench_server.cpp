#include "bench_server.h"

#include "key_matrix.h"
#include "test_bench_protocol.h"

namespace board {

void BoardLcdRows(const chip::Chip &chip, uint64_t rows[10]) { chip.lcdShown(rows); }

BoardBenchSession::BoardBenchSession(Board &board, KeyTiming timing, std::function<void(uint64_t)> run,
                                     std::ostream &log)
    : m_board(board), m_timing(timing), m_run(std::move(run)), m_log(log) {}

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
  m_board.setKey(code, true);
  m_run(ticksFromMs(m_timing.downMs));
  m_board.setKey(code, false);
  m_run(ticksFromMs(m_timing.upMs));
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
