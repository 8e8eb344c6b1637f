/*
 * Holds a remap switch for address 0 and a flash mode word; the other registers accept writes
 * without effect. Reads have no side effects, and an unknown offset returns false.
 */
#include "memory_controller.h"

namespace chip {

namespace {
constexpr uint32_t kRcr = 0x00, kAsr = 0x04, kAasr = 0x08;
constexpr uint32_t kFmr = 0x60, kFcr = 0x64, kFsr = 0x68;
constexpr uint32_t kFlashReady = 1u << 0;
}  // namespace

void MemoryController::reset() {
  ResetStateFields(*this);
}

bool MemoryController::read(uint32_t offset, uint32_t &value) {
  switch (offset) {
    case kRcr: case kAsr: case kAasr: case kFcr: value = 0; return true;
    case kFmr: value = m_flashMode; return true;
    // Reported ready on every read, so a guest loop polling this bit ends at once.
    case kFsr: value = kFlashReady; return true;
    default: return false;
  }
}

bool MemoryController::write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kRcr:
      // A 1 toggles what is seen at address 0; a 0 does nothing.
      if (value & 1u) m_remapped = !m_remapped;
      return true;
    case kFmr: m_flashMode = value & 0xFF0FFF; return true;
    case kAsr: case kAasr: case kFcr: case kFsr: return true;
    default: return false;
  }
}

}  // namespace chip
