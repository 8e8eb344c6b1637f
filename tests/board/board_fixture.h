// Test support: the board preset's image on the emulated board, driven the
// way the test-bench pipe drives it, with the display read back as text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "bench_server.h"
#include "board.h"
#include "board_image.h"
#include "firmware_image.h"
#include "lcd_decode.h"
#include "run_reports.h"

namespace board_test {

// The real image, loaded once per test program; null (with the test failed)
// when it is missing or cannot be loaded.
const board::FirmwareImage *RealImage();

// Answers collected in memory.
class CollectingSink : public AnswerSink {
 public:
  bool write(const void *data, std::size_t size) override;
  std::string bytes;
};

// One board, powered up, and a bench session in front of it.
class BoardDriver {
 public:
  explicit BoardDriver(const board::FirmwareImage &image, board::BoardConfig config = {},
                       board::KeyTiming timing = {});
  ~BoardDriver();
  BoardDriver(const BoardDriver &) = delete;
  BoardDriver &operator=(const BoardDriver &) = delete;
  board::Board &board() { return *m_board; }
  // Sends bytes as a client would; false once the board faulted.
  bool send(const std::string &bytes);
  bool key(int code) { return send(std::string(1, static_cast<char>(code))); }
  bool wait(uint32_t ms);
  // The display after everything sent so far (a Q on the protocol).
  LcdRows lcd();
  std::string text() { return DecodeTextLine(lcd()); }
  std::string number() { return DecodeNumberLine(lcd()); }
  std::string log() const { return m_log.str(); }

 private:
  std::unique_ptr<board::Board> m_board;
  std::ostringstream m_log;
  board::BoardBenchSession m_session;
  ByteDispatcher m_dispatcher{m_session};
  CollectingSink m_sink;
  std::unique_ptr<board::RunReports> m_coverage;  // TALLIX_BOARD_COVERAGE_DIR (make coverage)
};

std::string Describe(const LcdRows &rows);

}  // namespace board_test
