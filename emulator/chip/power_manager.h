// PMC: processor and peripheral clocks, the PLL from the slow clock, the
// master clock selection, and the status bits that follow them in time.
#pragma once

#include <cstdint>

#include "peripheral.h"

namespace chip {

class PowerManager : public Peripheral {
 public:
  explicit PowerManager(const uint64_t &now) : m_now(now) { reset(); }  // now: the slow-clock tick count
  void reset();
  bool read(uint32_t offset, uint32_t &value) override;
  bool write(uint32_t offset, uint32_t value) override;
  void update(uint64_t now);            // lets the PLL lock and the master clock settle
  uint64_t nextEvent(uint64_t now) const;  // slow tick of the next status change, or UINT64_MAX
  uint32_t masterClockHz() const;
  uint32_t pllHz() const;
  bool peripheralClock(unsigned id) const { return id < 2 || (m_peripherals & (1u << id)) != 0; }
  bool processorClock() const { return (m_system & 1u) != 0; }
  void startProcessorClock() { m_system |= 1u; }
  bool irq() const override { return (status() & m_interruptMask) != 0; }
  bool stopRequested() { bool r = m_stopRequested; m_stopRequested = false; return r; }

 private:
  uint32_t status() const;

  const uint64_t &m_now;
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
