// Framing of GDB's remote serial protocol: "$payload#cc", where cc is the
// payload's byte sum modulo 256 in two hex digits; "+" and "-" acknowledge;
// a lone 0x03 outside a packet asks a running target to stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace gdb {

// Largest payload the server takes or sends, announced in qSupported.
inline constexpr std::size_t kMaxPayload = 0x4000;

struct FrameEvent {
  enum Kind {
    Packet,     // payload holds a packet whose checksum was right
    BadPacket,  // checksum wrong or not hex, or the packet too long: answer "-"
    Ack,
    Nack,
    Interrupt,
  };
  Kind kind;
  std::string payload;
};

// Cuts the byte stream from the debugger into events. Bytes outside a
// packet other than the four above are line noise and are dropped; a "$"
// inside a packet starts the packet anew (the debugger gave up on the
// earlier one).
class FrameReader {
 public:
  std::optional<FrameEvent> feed(std::uint8_t byte);

 private:
  enum class State { Idle, Payload, Checksum1, Checksum2 };
  State m_state = State::Idle;
  std::string m_payload;
  bool m_tooLong = false;
  std::uint8_t m_sum = 0;
  int m_firstDigit = 0;
};

std::string FramePacket(const std::string &payload);

// Binary data in X packets and qXfer replies: "#", "$", "}" and "*" travel
// as "}" followed by the byte XOR 0x20.
std::string EscapeBinary(const std::string &bytes);
std::optional<std::string> UnescapeBinary(const std::string &escaped);

}  // namespace gdb
