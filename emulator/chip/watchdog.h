// WDT: a 12-bit down counter clocked by the slow clock / 128.
#pragma once

#include <cstdint>

#include "peripheral.h"
#include "state_fields.h"

namespace chip {

class Watchdog : public Peripheral {
 public:
  static constexpr uint64_t kTicksPerCount = 128;

  Watchdog() { reset(); }
  void reset() override;
  bool read(uint32_t offset, uint32_t &value) override;
  bool write(uint32_t offset, uint32_t value) override;
  Deadline nextEvent() const override;  // the counter running out
  void advanceTo(const VirtualTime &time) override;
  // It stops while the core is off, and while the processor idles if MR says so.
  void setProcessorState(bool idle, bool coreOff) { m_idle = idle; m_coreOff = coreOff; }
  bool takeResetRequest() { bool r = m_resetRequest; m_resetRequest = false; return r; }
  bool irq() const override { return (m_mode & kFaultInterrupt) && (m_status & 3u); }
  uint32_t counter() const { return m_counter; }

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    // 16 s, reset enabled; the processor's state and the time are the chip's, not the watchdog's.
    f(resetTo(m_mode, 0x3FFF2FFFu), resetTo(m_counter, 0xFFFu), m_status, m_modeWritten, m_resetRequest, kept(m_idle),
      kept(m_coreOff), kept(m_synced));
  }

 private:
  static constexpr uint32_t kFaultInterrupt = 1u << 12, kResetEnable = 1u << 13, kDisable = 1u << 15;
  static constexpr uint32_t kIdleHalt = 1u << 29;
  bool running() const;
  void count();  // one period of slow clock / 128
  void fault(uint32_t statusBit);
  uint32_t value() const { return m_mode & 0xFFF; }
  uint32_t delta() const { return (m_mode >> 16) & 0xFFF; }

  uint32_t m_mode;
  uint32_t m_counter;
  uint32_t m_status;
  bool m_modeWritten;
  bool m_resetRequest;
  bool m_idle = false;
  bool m_coreOff = false;
  uint64_t m_synced = 0;  // slow tick it was last brought to; a reset keeps it
};

}  // namespace chip
