/*
 * Keeps the display memory as one 40-bit word per common and works out which segments are lit. The
 * chip passes in clock and supply through setInputs: the clock gates every register and memory
 * write, the supply gates memory writes and display. Reads go through without either, and shown()
 * combines memory, mode and display registers without changing them.
 */
#include "lcd_controller.h"

#include "chip.h"

namespace chip {

namespace {
constexpr uint32_t kCr = 0x00, kMr = 0x04, kFrr = 0x08, kDr = 0x0C, kSr = 0x10;
constexpr uint32_t kIer = 0x20, kIdr = 0x24, kImr = 0x28, kIsr = 0x2C;
constexpr uint32_t kMemory = 0x200, kMemoryEnd = kMemory + 8 * LcdController::kCommons;
constexpr uint32_t kEnable = 1u << 0, kDisable = 1u << 1, kSoftwareReset = 1u << 3;
constexpr uint64_t kSegmentMask = (uint64_t{1} << 40) - 1;
// Cut to 40 bits, so a lost common reads as 0xA5A5A5A5 in its low word and 0xA5 in its high word.
constexpr uint64_t kLostCommon = 0xA5A5A5A5A5A5A5A5ull & kSegmentMask;
// DR display modes (bits 0-2) other than these show the memory as it is.
constexpr uint32_t kForceOff = 1, kForceOn = 2, kInverted = 4;
}  // namespace

void LcdController::reset() {
  ResetStateFields(*this);
  // A power-up finds the LCD supply off; a software reset keeps the memory.
  if (!m_powered) loseMemory();
}

void LcdController::loseMemory() {
  for (uint64_t &c : m_commons) c = kLostCommon;
}

void LcdController::setInputs(bool clocked, bool powered) {
  m_clocked = clocked;
  // Tests the old supply state, so it must precede the assignment below. Memory is lost only on
  // the change from on to off.
  if (m_powered && !powered) loseMemory();
  m_powered = powered;
}

void LcdController::shown(uint64_t rows[kCommons]) const {
  // The fields hold the count minus one: 3 drives four commons. Values above 9 drive all ten,
  // since the loop stops at kCommons.
  const unsigned commons = (m_mode & 0xF) + 1;
  const unsigned segments = ((m_mode >> 8) & 0x3F) + 1;
  // The clamp also avoids a shift by 64, undefined for a 64-bit value, which the largest field
  // value would cause. 32 segments give 0xFFFFFFFF.
  const uint64_t driven = segments >= 40 ? kSegmentMask : (uint64_t{1} << segments) - 1;
  for (unsigned c = 0; c < kCommons; ++c) {
    uint64_t row = m_commons[c];
    switch (m_display & 7) {
      case kForceOff: row = 0; break;
      case kForceOn: row = kSegmentMask; break;
      // Inverting also sets the bits above segment 39; the driven mask below removes them.
      case kInverted: row = ~row; break;
      default: break;
    }
    rows[c] = shows() && c < commons ? row & driven : 0;
  }
}

bool LcdController::read(uint32_t offset, uint32_t &value) {
  if (offset >= kMemory && offset < kMemoryEnd) {
    uint32_t word = (offset - kMemory) / 4;
    // Even words are the low half, odd words the high half: offset 0x20C is word 3, the high half
    // of common 1.
    uint64_t common = m_commons[word / 2];
    value = static_cast<uint32_t>(word % 2 ? common >> 32 : common);
    return true;
  }
  switch (offset) {
    case kMr: value = m_mode; return true;
    case kFrr: value = m_frameRate; return true;
    case kDr: value = m_display; return true;
    case kSr: value = m_enabled ? 1u : 0u; return true;
    case kImr: value = m_interruptMask; return true;
    case kCr: case kIer: case kIdr: case kIsr: value = 0; return true;
    default: return false;
  }
}

bool LcdController::write(uint32_t offset, uint32_t value) {
  const bool decoded = (offset >= kMemory && offset < kMemoryEnd) || offset == kCr || offset == kMr ||
                       offset == kFrr || offset == kDr || offset == kSr || offset == kIer || offset == kIdr ||
                       offset == kImr || offset == kIsr;
  // Checked before the clock, so an unknown offset is refused even when writes are being ignored.
  if (!decoded) return false;
  if (!m_clocked) return true;  // no peripheral clock: the write goes nowhere
  if (offset >= kMemory && offset < kMemoryEnd) {
    if (!m_powered) return true;
    uint32_t word = (offset - kMemory) / 4;
    uint64_t &common = m_commons[word / 2];
    if (word % 2) {
      common = (common & 0xFFFFFFFFu) | (uint64_t{value} << 32);
    } else {
      common = (common & ~uint64_t{0xFFFFFFFFu}) | value;
    }
    // Of a high word only the low byte survives, as segments end at 39.
    common &= kSegmentMask;
    return true;
  }
  switch (offset) {
    case kCr:
      if (value & kSoftwareReset) {
        // Any enable or disable bit in the same write is ignored, and the controller ends up
        // disabled.
        reset();
        return true;
      }
      if (value & kEnable) m_enabled = true;
      if (value & kDisable) m_enabled = false;
      return true;
    case kMr: m_mode = value & 0x01303F0F; return true;
    case kFrr: m_frameRate = value & 0x707; return true;
    case kDr: m_display = value & 0xFF07; return true;
    case kIer: m_interruptMask |= value & 0x5; return true;
    case kIdr: m_interruptMask &= ~value; return true;
    default: return true;
  }
}

}  // namespace chip
