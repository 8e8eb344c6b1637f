// WDT: a 12-bit down counter clocked by the slow clock / 128.
#pragma once

#include <cstdint>

#include "peripheral.h"

namespace chip {

class Watchdog : public Peripheral {
 public:
  static constexpr uint64_t kTicksPerCount = 128;

  Watchdog() { reset(); }
  void reset();
  bool read(uint32_t offset, uint32_t &value) override;
  bool write(uint32_t offset, uint32_t value) override;
  bool running(bool processorIdle) const;
  void count();  // one period of slow clock / 128
  uint64_t countsToFault() const { return m_counter > 0 ? m_counter : 1; }  // counts until the underflow
  bool takeResetRequest() { bool r = m_resetRequest; m_resetRequest = false; return r; }
  bool irq() const override { return (m_mode & kFaultInterrupt) && (m_status & 3u); }
  uint32_t counter() const { return m_counter; }

 private:
  static constexpr uint32_t kFaultInterrupt = 1u << 12, kResetEnable = 1u << 13, kDisable = 1u << 15;
  static constexpr uint32_t kIdleHalt = 1u << 29;
  void fault(uint32_t statusBit);
  uint32_t value() const { return m_mode & 0xFFF; }
  uint32_t delta() const { return (m_mode >> 16) & 0xFFF; }

  uint32_t m_mode;
  uint32_t m_counter;
  uint32_t m_status;
  bool m_modeWritten;
  bool m_resetRequest;
};

}  // namespace chip
