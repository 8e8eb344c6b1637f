#include "board_fixture.h"

#include <mutex>

namespace board_test {

const board::FirmwareImage *RealImage() {
  static std::once_flag once;
  static board::FirmwareImage image;
  static bool loaded = false;
  static std::string error;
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

BoardDriver::BoardDriver(const board::FirmwareImage &image, board::BoardConfig config, board::KeyTiming timing)
    : m_board(std::make_unique<board::Board>(image, config)),
      m_session(*m_board, timing, [this](uint64_t ticks) { m_board->runFor(ticks); }, m_log) {
  m_board->powerUp();
}

bool BoardDriver::send(const std::string &bytes) {
  for (char c : bytes) {
    if (!m_session.handle(static_cast<uint8_t>(c), m_sink)) return false;
  }
  return true;
}

bool BoardDriver::wait(uint32_t ms) {
  std::string request(1, 'W');
  for (int i = 0; i < 4; ++i) request += static_cast<char>((ms >> (8 * i)) & 0xFF);
  return send(request);
}

LcdRows BoardDriver::lcd() {
  m_sink.bytes.clear();
  send("Q");
  LcdRows rows{};
  std::string error;
  if (m_sink.bytes.size() != 162 || static_cast<uint8_t>(m_sink.bytes[0]) != 0xA1 ||
      !ParseLcdDump(m_sink.bytes.substr(1, 160), &rows, &error)) {
    ADD_FAILURE() << "bad LCD answer (" << m_sink.bytes.size() << " bytes) " << error << "\n"
                  << (m_board->faulted() ? m_board->faultReport() : "");
  }
  return rows;
}

std::string Describe(const LcdRows &rows) { return RenderLcd(rows); }

}  // namespace board_test
