/*
 * Gives the tests an emulated board driven by protocol bytes. A driver powers its board up on
 * construction, and keys, waits and display queries then all pass through the same send path into
 * one dispatcher and session. Answers gather in one sink, which the display query empties first.
 * Failures are reported as test failures, not exceptions.
 */
#include "board_fixture.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "run_reports.h"

namespace board_test {

const board::FirmwareImage *RealImage() {
  static std::once_flag once;
  static board::FirmwareImage image;
  static bool loaded = false;
  static std::string error;
  // Loading is tried once: a failure stays in the statics, so each later call reports the same
  // error without a retry.
  std::call_once(once, [] { loaded = board::FirmwareImage::load(boardImagePath(), &image, &error); });
  if (!boardImagePresent()) {
    ADD_FAILURE() << boardImagePresent().message();
    return nullptr;
  }
  if (!loaded) {
    ADD_FAILURE() << "cannot load the board image: " << error;
    return nullptr;
  }
  return &image;
}

bool CollectingSink::write(const void *data, std::size_t size) {
  bytes.append(static_cast<const char *>(data), size);
  return true;
}

namespace {

// make coverage runs the board tests' scripts with TALLIX_BOARD_COVERAGE_DIR
// set: every driver on the real image writes its run's tracefile there.
std::unique_ptr<board::RunReports> driverCoverage(const board::FirmwareImage &image, cpu::Arm7Core &core) {
  const char *dir = std::getenv("TALLIX_BOARD_COVERAGE_DIR");
  // The environment is tested first, so without coverage a driver never triggers loading of the
  // real image here.
  if (dir == nullptr || *dir == '\0' || &image != RealImage()) return nullptr;
  static std::atomic<unsigned> drivers{0};
  const std::string file = std::string(dir) + "/driver-%p-" + std::to_string(drivers++) + ".info";
  std::string error;
  auto reports = board::RunReports::start(boardImagePath(), file, "", "board test", core, &error);
  if (!reports) ADD_FAILURE() << error;
  return reports;
}

}  // namespace

// Members initialise in declaration order, so the board and log exist before the session that uses
// them; coverage attaches before power-up.
BoardDriver::BoardDriver(const board::FirmwareImage &image, board::BoardConfig config, board::KeyTiming timing)
    : m_board(std::make_unique<board::Board>(image, config)),
      m_session(*m_board, timing, [this](uint64_t ticks) { m_board->runFor(ticks); }, m_log),
      m_coverage(driverCoverage(image, m_board->core())) {
  m_board->powerUp();
}

BoardDriver::~BoardDriver() {
  if (m_coverage && !m_coverage->write(std::cerr)) ADD_FAILURE() << "the driver's coverage was not written";
}

bool BoardDriver::send(const std::string &bytes) {
  for (char c : bytes) {
    if (!m_dispatcher.handle(static_cast<uint8_t>(c), m_sink)) return false;
  }
  return true;
}

bool BoardDriver::wait(uint32_t ms) {
  std::string request(1, 'W');
  // Low byte first: 10000 ms is 0x2710, sent as 57 10 27 00 00.
  for (int i = 0; i < 4; ++i) request += static_cast<char>((ms >> (8 * i)) & 0xFF);
  return send(request);
}

LcdRows BoardDriver::lcd() {
  m_sink.bytes.clear();
  send("Q");
  LcdRows rows{};
  std::string error;
  // 162 bytes are the 0xA1 lead, 160 dump characters and one closing byte; a failed send shows up
  // here as a wrong size.
  if (m_sink.bytes.size() != 162 || static_cast<uint8_t>(m_sink.bytes[0]) != 0xA1 ||
      !ParseLcdDump(m_sink.bytes.substr(1, 160), &rows, &error)) {
    ADD_FAILURE() << "bad LCD answer (" << m_sink.bytes.size() << " bytes) " << error << "\n"
                  << (m_board->faulted() ? m_board->faultReport() : "");
  }
  return rows;
}

std::string Describe(const LcdRows &rows) { return RenderLcd(rows); }

}  // namespace board_test
