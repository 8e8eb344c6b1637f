/*
 * Feeds the backend byte by byte; while a wait count is incomplete, each byte extends it, even one
 * that otherwise means a request.
 */
#include "byte_dispatcher.h"

#include "test_bench_protocol.h"

bool ByteDispatcher::handle(std::uint8_t byte, AnswerSink &sink) {
  if (!m_backend.serving()) return false;
  if (m_countBytesLeft > 0) {
    // Least significant byte first: E8, 03, then zeros give 1000.
    m_count |= std::uint32_t{byte} << (8 * (kWaitCountBytes - m_countBytesLeft));
    if (--m_countBytesLeft == 0) m_backend.wait(m_count);
  } else if (byte == kWaitRequest) {
    m_countBytesLeft = kWaitCountBytes;
    m_count = 0;
  } else if (byte == kLcdQuery) {
    m_backend.lcdQuery(sink);
  } else if (byte == kTextQuery) {
    m_backend.textQuery(sink);
  } else if (byte == kRestartRequest) {
    m_backend.restart();
  } else {
    m_backend.key(byte);
  }
  return m_backend.serving();
}
