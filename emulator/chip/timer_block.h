// The timer counter block: channels TC0-2 at 0x40 apart, and the block
// registers BCR (SYNC triggers all channels at once) and BMR after them.
#pragma once

#include <cstdint>

#include "peripheral.h"
#include "timer_counter.h"

namespace chip {

class TimerBlock : public Peripheral {
 public:
  static constexpr unsigned kChannels = 3;
  static constexpr uint32_t kChannelSpan = 0x40;
  static constexpr uint32_t kBlockRegisters = kChannels * kChannelSpan;  // offset of BCR

  TimerBlock() { reset(); }
  void reset() override;
  // The block registers, at kBlockRegisters from the block's base.
  bool read(uint32_t offset, uint32_t &value) override;
  bool write(uint32_t offset, uint32_t value) override;
  TimerChannel &channel(unsigned n) { return m_channels[n]; }
  const TimerChannel &channel(unsigned n) const { return m_channels[n]; }

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    f(m_channels, m_mode);
  }

 private:
  TimerChannel m_channels[kChannels];
  uint32_t m_mode;
};

}  // namespace chip
