#include "lcd_controller.h"

namespace chip {

namespace {
constexpr uint32_t kCr = 0x00, kMr = 0x04, kFrr = 0x08, kDr = 0x0C, kSr = 0x10;
constexpr uint32_t kIer = 0x20, kIdr = 0x24, kImr = 0x28, kIsr = 0x2C;
constexpr uint32_t kMemory = 0x200, kMemoryEnd = kMemory + 8 * LcdController::kCommons;
constexpr uint32_t kEnable = 1u << 0, kDisable = 1u << 1, kSoftwareReset = 1u << 3;
constexpr uint64_t kSegmentMask = (uint64_t{1} << 40) - 1;
}  // namespace

void LcdController::reset() {
  m_mode = m_frameRate = m_display = m_interruptMask = 0;
  m_enabled = false;
  for (uint64_t &c : m_commons) c = 0;
}

bool LcdController::read(uint32_t offset, uint32_t &value) {
  if (offset >= kMemory && offset < kMemoryEnd) {
    uint32_t word = (offset - kMemory) / 4;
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
  if (offset >= kMemory && offset < kMemoryEnd) {
    uint32_t word = (offset - kMemory) / 4;
    uint64_t &common = m_commons[word / 2];
    if (word % 2) {
      common = (common & 0xFFFFFFFFu) | (uint64_t{value} << 32);
    } else {
      common = (common & ~uint64_t{0xFFFFFFFFu}) | value;
    }
    common &= kSegmentMask;
    return true;
  }
  switch (offset) {
    case kCr:
      if (value & kSoftwareReset) {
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
    case kSr: case kImr: case kIsr: return true;
    default: return false;
  }
}

}  // namespace chip
