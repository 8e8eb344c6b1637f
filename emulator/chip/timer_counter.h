// One TC channel: a 16-bit up counter on a divided master clock with RC
// compare. Up-down modes, captures, external clocks and the TIOA/TIOB
// outputs are not modelled.
#pragma once

#include <cstdint>

#include "peripheral.h"
#include "state_fields.h"

namespace chip {

class TimerChannel : public Peripheral {
 public:
  TimerChannel() { reset(); }
  void reset() override;
  bool read(uint32_t offset, uint32_t &value) override;
  bool write(uint32_t offset, uint32_t value) override;
  Deadline nextEvent() const override;  // the next RC compare or overflow
  void advanceTo(const VirtualTime &time) override;
  bool irq() const override { return (m_status & m_interruptMask) != 0; }
  void setClocked(bool clocked) { m_clocked = clocked; }  // its peripheral clock (PMC PCSR) runs

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    // The time and its clock are kept.
    f(m_mode, m_counter, m_ra, m_rb, m_rc, m_status, m_interruptMask, m_enabled, m_stopped, m_phase, kept(m_synced),
      kept(m_clocked));
  }

 private:
  static constexpr uint32_t kOverflow = 1u << 0, kCompareC = 1u << 4;
  uint32_t divider() const;  // master cycles per count, 0 for an external clock
  bool resetsOnCompare() const;
  void compare(uint64_t &counts);
  void count(uint64_t counts);
  void advance(uint64_t masterCycles);
  uint64_t cyclesToEvent() const;  // kNever: none

  uint32_t m_mode;
  uint32_t m_counter;
  uint32_t m_ra, m_rb, m_rc;
  uint32_t m_status;
  uint32_t m_interruptMask;
  bool m_enabled;
  bool m_stopped;
  uint64_t m_phase;
  uint64_t m_synced = 0;  // master cycle it was last brought to; a reset keeps it
  bool m_clocked = false;
};

}  // namespace chip
