/*
 * Cuts incoming bytes into events and wraps outgoing payloads with their checksum. FrameReader
 * keeps its place between calls, so a packet may arrive split over several reads. Escaping is a
 * separate step from framing: the checksum covers the bytes as they travel, so binary data is
 * escaped before FramePacket and unescaped only after a Packet event has delivered it.
 */
#include "rsp_framing.h"

#include "hex.h"

namespace gdb {

namespace {

constexpr char kEscape = '}';
constexpr std::uint8_t kEscapeXor = 0x20;
constexpr std::uint8_t kInterruptByte = 0x03;

bool needsEscape(char c) { return c == '#' || c == '$' || c == kEscape || c == '*'; }

}  // namespace

std::optional<FrameEvent> FrameReader::feed(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  switch (m_state) {
    case State::Idle:
      if (c == '$') {
        m_state = State::Payload;
        m_payload.clear();
        m_tooLong = false;
        m_sum = 0;
      } else if (c == '+') {
        return FrameEvent{FrameEvent::Ack, {}};
      } else if (c == '-') {
        return FrameEvent{FrameEvent::Nack, {}};
      } else if (byte == kInterruptByte) {
        return FrameEvent{FrameEvent::Interrupt, {}};
      }
      return std::nullopt;
    case State::Payload:
      if (c == '$') {
        m_payload.clear();
        m_tooLong = false;
        m_sum = 0;
      } else if (c == '#') {
        m_state = State::Checksum1;
      } else {
        // Bytes past the size limit are still read and summed but not stored. The reader thus
        // stays in step up to the checksum, where m_tooLong turns the packet into a BadPacket.
        m_sum = static_cast<std::uint8_t>(m_sum + byte);
        if (m_payload.size() < kMaxPayload) {
          m_payload.push_back(c);
        } else {
          m_tooLong = true;
        }
      }
      return std::nullopt;
    case State::Checksum1:
      // A character that is not hex is kept as -1 and judged with the second one, so the trailer
      // always takes two characters.
      m_firstDigit = HexDigitValue(c);
      m_state = State::Checksum2;
      return std::nullopt;
    case State::Checksum2: {
      m_state = State::Idle;
      const int second = HexDigitValue(c);
      // For "$OK#9a" the sum is 0x4f + 0x4b = 154, and the digits give 9 * 16 + 10 = 154.
      const bool good = m_firstDigit >= 0 && second >= 0 && !m_tooLong && m_firstDigit * 16 + second == m_sum;
      FrameEvent event{good ? FrameEvent::Packet : FrameEvent::BadPacket, {}};
      if (good) event.payload.swap(m_payload);
      m_payload.clear();
      return event;
    }
  }
  return std::nullopt;
}

// The payload goes in as it is, so it must hold no bare "$" or "#". An empty one gives "$#00".
std::string FramePacket(const std::string &payload) {
  std::uint8_t sum = 0;
  for (const char c : payload) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  return "$" + payload + "#" + HexByte(sum);
}

std::string EscapeBinary(const std::string &bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    if (needsEscape(c)) {
      out.push_back(kEscape);
      // "#" is 0x23 and travels as "}" and 0x03; the same XOR turns it back.
      out.push_back(static_cast<char>(static_cast<std::uint8_t>(c) ^ kEscapeXor));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> UnescapeBinary(const std::string &escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != kEscape) {
      out.push_back(escaped[i]);
      continue;
    }
    // An escape as the last character has nothing to apply to, so the whole text is refused.
    if (++i == escaped.size()) return std::nullopt;
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(escaped[i]) ^ kEscapeXor));
  }
  return out;
}

}  // namespace gdb
