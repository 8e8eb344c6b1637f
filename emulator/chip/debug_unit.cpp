/*
 * Emulates a serial port in master-clock time. A write to the transmit register puts the byte in
 * m_output at once and starts a countdown in m_shiftLeft; a second byte waits in m_holding until
 * advanceTo runs that countdown out. Host bytes queue in m_input and leave through reads of the
 * receive register. Status is worked out from these fields without moving time, so advanceTo has
 * to run before a register access for the flags to be current.
 */
#include "debug_unit.h"

namespace chip {

namespace {
constexpr uint32_t kCr = 0x00, kMr = 0x04, kIer = 0x08, kIdr = 0x0C, kImr = 0x10, kSr = 0x14;
constexpr uint32_t kRhr = 0x18, kThr = 0x1C, kBrgr = 0x20, kCidr = 0x40, kExid = 0x44, kFnr = 0x48;
constexpr uint32_t kResetReceiver = 1u << 2, kResetTransmitter = 1u << 3, kReceiverOn = 1u << 4;
constexpr uint32_t kReceiverOff = 1u << 5, kTransmitterOn = 1u << 6, kTransmitterOff = 1u << 7;
constexpr uint32_t kResetStatus = 1u << 8;
constexpr uint32_t kRxReady = 1u << 0, kTxReady = 1u << 1, kOverrun = 1u << 5, kTxEmpty = 1u << 9;
constexpr uint32_t kChipId = 0x27330740;
constexpr uint64_t kBitsPerCharacter = 10;
}  // namespace

void DebugUnit::reset() {
  ResetStateFields(*this);
}

uint32_t DebugUnit::status() const {
  uint32_t s = 0;
  if (m_receiverOn && !m_input.empty()) s |= kRxReady;
  if (m_transmitterOn && !m_holdingFull) s |= kTxReady;
  // Needs both stages empty: with one byte shifting and none held, kTxReady is set but this bit is
  // not.
  if (m_transmitterOn && !m_holdingFull && !m_shifting) s |= kTxEmpty;
  if (m_overrun) s |= kOverrun;
  return s;
}

void DebugUnit::startShift(uint8_t byte) {
  m_output.push_back(static_cast<char>(byte));
  m_shifting = true;
  // The divider is sampled here: 27 gives 10 * 16 * 27 = 4320 cycles, and a later nonzero divider
  // affects only the characters after this one.
  m_shiftLeft = kBitsPerCharacter * 16 * m_divider;
}

void DebugUnit::advanceTo(const VirtualTime &time) {
  // Unsigned, so time must never run backwards: an earlier time would wrap to a huge count.
  uint64_t masterCycles = time.cycles - m_synced;
  // Moves on even when idle, so idle cycles are not charged to the next character.
  m_synced = time.cycles;
  // CD = 0 stops the baud clock: a character in the shift register stays there.
  while (m_shifting && m_divider != 0 && masterCycles > 0) {
    if (masterCycles < m_shiftLeft) {
      m_shiftLeft -= masterCycles;
      return;
    }
    // Leftover cycles carry into the held byte: 5000 cycles against 4320 leave 680, and a second
    // character of that length then has 3640 to go.
    masterCycles -= m_shiftLeft;
    m_shifting = false;
    if (m_holdingFull) {
      m_holdingFull = false;
      startShift(m_holding);
    }
  }
}

Deadline DebugUnit::nextEvent() const {
  if (!m_shifting || m_divider == 0) return {};
  // A divider set while a byte waited with none: it leaves on the next cycle.
  return masterDeadline(m_synced + (m_shiftLeft > 0 ? m_shiftLeft : 1));
}

std::string DebugUnit::takeOutput() {
  std::string out;
  out.swap(m_output);
  return out;
}

void DebugUnit::putInput(const std::string &bytes) {
  // The cast keeps bytes of 0x80 and up in 128-255 where char is signed.
  for (char c : bytes) m_input.push_back(static_cast<uint8_t>(c));
}

bool DebugUnit::read(uint32_t offset, uint32_t &value) {
  switch (offset) {
    case kMr: value = m_mode; return true;
    case kImr: value = m_interruptMask; return true;
    case kSr: value = status(); return true;
    case kRhr:
      value = 0;
      if (!m_input.empty()) {
        value = m_input.front();
        // With the receiver off the byte can be seen but stays queued.
        if (m_receiverOn) m_input.pop_front();
      }
      return true;
    case kBrgr: value = m_divider; return true;
    case kCidr: value = kChipId; return true;
    case kExid: case kFnr: case kCr: case kIer: case kIdr: case kThr: value = 0; return true;
    default: return false;
  }
}

bool DebugUnit::write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kCr:
      // Resets are handled before the on and off bits, so one write can reset the receiver and
      // turn it on again; where on and off are both set, off wins.
      if (value & kResetReceiver) {
        m_input.clear();
        m_receiverOn = false;
      }
      if (value & kResetTransmitter) {
        // Drops the held byte, but the one being shifted is already in m_output and stays there.
        m_holdingFull = m_shifting = false;
        m_transmitterOn = false;
      }
      if (value & kReceiverOn) m_receiverOn = true;
      if (value & kReceiverOff) m_receiverOn = false;
      if (value & kTransmitterOn) m_transmitterOn = true;
      if (value & kTransmitterOff) m_transmitterOn = false;
      if (value & kResetStatus) m_overrun = false;
      return true;
    case kMr: m_mode = value & 0xCE00; return true;
    case kIer: m_interruptMask |= value; return true;
    case kIdr: m_interruptMask &= ~value; return true;
    case kThr:
      if (!m_transmitterOn) return true;
      if (!m_shifting) {
        startShift(static_cast<uint8_t>(value));
      } else {
        m_holding = static_cast<uint8_t>(value);  // overwrites a character not yet sent
        m_holdingFull = true;
      }
      return true;
    case kBrgr: m_divider = value & 0xFFFF; return true;
    case kImr: case kSr: case kRhr: case kCidr: case kExid: case kFnr: return true;
    default: return false;
  }
}

}  // namespace chip
