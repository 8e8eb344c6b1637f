/*
 * Answers the block-wide registers of the timer and passes a SYNC write on to the channels, which
 * otherwise keep their own state and registers.
 */
#include "timer_block.h"

namespace chip {

namespace {
constexpr uint32_t kBcr = 0x00, kBmr = 0x04;
constexpr uint32_t kSync = 1u << 0;
constexpr uint32_t kChannelCcr = 0x00, kChannelTrigger = 1u << 2;
}  // namespace

void TimerBlock::reset() {
  ResetStateFields(*this);  // the channels too, each by its own list
}

bool TimerBlock::read(uint32_t offset, uint32_t &value) {
  switch (offset) {
    case kBcr: value = 0; return true;
    case kBmr: value = m_mode; return true;
    default: return false;
  }
}

bool TimerBlock::write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kBcr:
      if (value & kSync) {
        // Only the trigger bit is sent, so a channel whose clock is disabled ignores it instead of
        // starting.
        for (TimerChannel &c : m_channels) c.write(kChannelCcr, kChannelTrigger);
      }
      return true;
    case kBmr: m_mode = value & 0x3F; return true;
    default: return false;
  }
}

}  // namespace chip
