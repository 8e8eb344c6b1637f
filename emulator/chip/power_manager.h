// PMC: processor and peripheral clocks, the PLL from the slow clock, the
// master clock selection, and the status bits that follow them in time.
#pragma once

#include <cstdint>

#include "peripheral.h"
#include "state_fields.h"

namespace chip {

class PowerManager : public Peripheral {
 public:
  PowerManager() { reset(); }
  void reset() override;
  bool read(uint32_t offset, uint32_t &value) override;
  bool write(uint32_t offset, uint32_t value) override;
  Deadline nextEvent() const override;  // the PLL locking or the master clock settling
  void advanceTo(const VirtualTime &time) override;
  uint32_t masterClockHz() const;
  uint32_t pllHz() const;
  bool peripheralClock(unsigned id) const { return id < 2 || (m_peripherals & (1u << id)) != 0; }
  bool processorClock() const { return (m_system & 1u) != 0; }
  void startProcessorClock() { m_system |= 1u; }
  bool irq() const override { return (status() & m_interruptMask) != 0; }
  bool stopRequested() { bool r = m_stopRequested; m_stopRequested = false; return r; }

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    // Processor clock on, fast RC on, main clock without prescaler; the time is kept, and the lock and ready
    // times become it (reset() sets them).
    f(kept(m_now), resetTo(m_system, 1), m_peripherals, resetTo(m_oscillator, 1), resetTo(m_pll, 0x3F00),
      resetTo(m_masterClock, 1), m_programmable, m_interruptMask, m_locked, resetTo(m_masterReady, true), m_stopRequested,
      m_lockAt, m_readyAt);
  }

 private:
  uint32_t status() const;

  uint64_t m_now = 0;  // slow tick it was last brought to; a reset keeps it
  uint32_t m_system;
  uint32_t m_peripherals;
  uint32_t m_oscillator;
  uint32_t m_pll;
  uint32_t m_masterClock;
  uint32_t m_programmable[3];
  uint32_t m_interruptMask;
  bool m_locked;
  bool m_masterReady;
  bool m_stopRequested;
  uint64_t m_lockAt;
  uint64_t m_readyAt;
};

}  // namespace chip
