/*
 * Holds a software reset request until takeRequest() collects it. Writes to CR or MR without the
 * key in the top byte change nothing but still succeed.
 */
#include "reset_controller.h"

namespace chip {

namespace {
constexpr uint32_t kCr = 0x00, kSr = 0x04, kMr = 0x08;
constexpr uint32_t kKey = 0xA5;
constexpr uint32_t kProcessorReset = 1u << 0, kPeripheralReset = 1u << 2;
}  // namespace

bool ResetController::read(uint32_t offset, uint32_t &value) {
  switch (offset) {
    case kCr: value = 0; return true;
    case kSr: value = m_status; return true;
    case kMr: value = m_mode; return true;
    default: return false;
  }
}

bool ResetController::write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kCr:
      if ((value >> 24) != kKey) return true;
      // The processor request wins when both bits are set, as in 0xA5000005. A newer request
      // replaces one not yet taken.
      if (value & kProcessorReset) {
        m_request = Request::Processor;
      } else if (value & kPeripheralReset) {
        m_request = Request::Peripherals;  // the processor runs on
      }
      return true;
    case kMr:
      if ((value >> 24) == kKey) m_mode = value & 0x00010F11;
      return true;
    case kSr: return true;
    default: return false;
  }
}

}  // namespace chip
