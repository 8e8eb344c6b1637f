// PIT: a 20-bit counter on master clock / 16 that wraps at PIV.
#pragma once

#include <cstdint>

#include "peripheral.h"
#include "state_fields.h"

namespace chip {

class IntervalTimer : public Peripheral {
 public:
  IntervalTimer() { reset(); }
  void reset() override;
  bool read(uint32_t offset, uint32_t &value) override;
  bool write(uint32_t offset, uint32_t value) override;
  Deadline nextEvent() const override;  // the counter reaching PIV, when that raises the interrupt
  void advanceTo(const VirtualTime &time) override;
  bool irq() const override { return (m_mode & kInterruptEnable) && m_elapsed; }

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    f(resetTo(m_mode, 0x000FFFFFu), m_counter, m_periods, m_elapsed, m_phase, kept(m_synced));  // a reset keeps the time
  }

 private:
  static constexpr uint32_t kEnable = 1u << 24, kInterruptEnable = 1u << 25;
  uint32_t m_mode;
  uint32_t m_counter;
  uint32_t m_periods;
  bool m_elapsed;
  uint64_t m_phase;
  uint64_t m_synced = 0;  // master cycle it was last brought to; a reset keeps it
};

}  // namespace chip
