// SUPC: supply monitor, supply mode (LCD, RTC, flash and backup RAM power),
// wake-up sources, and the switch that powers the core off.
#pragma once

#include <cstdint>

#include "peripheral.h"
#include "state_fields.h"

namespace chip {

class SupplyController : public Peripheral {
 public:
  enum class PowerDown { None, Backup, Off };

  SupplyController() { reset(); }
  void reset() override;  // power-up only: the controller lives in the backup domain
  bool read(uint32_t offset, uint32_t &value) override;
  bool write(uint32_t offset, uint32_t value) override;
  Deadline nextEvent() const override { return slowDeadline(m_nextMeasurement); }  // the next measurement
  void advanceTo(const VirtualTime &time) override;  // takes the measurements that are due
  bool takeArmed() { bool a = m_armed; m_armed = false; return a; }  // WUIR written since last asked
  PowerDown takePowerDown() { PowerDown p = m_powerDown; m_powerDown = PowerDown::None; return p; }

  void setMillivolts(int mv) { m_millivolts = mv; }
  void setWakeupPin(bool high) { m_wakeupPin = high; }
  bool wakeupPin() const { return m_wakeupPin; }
  bool keepBackupRam() const { return (m_mode & (1u << 17)) != 0; }
  bool rtcPowered() const { return (m_mode & (1u << 18)) != 0; }
  bool lcdPowered() const { return ((m_mode >> 4) & 3) != 0; }
  bool wakeupPinEnabled() const { return (m_wakeupMode & 1u) != 0; }
  bool rtcAlarmWakes() const { return (m_wakeupMode & (1u << 3)) != 0; }
  uint64_t wakeupPinDebounce() const { return debounceTicks((m_wakeupMode >> 8) & 7); }
  uint64_t wakeupInputDebounce() const { return debounceTicks((m_wakeupMode >> 12) & 7); }
  uint32_t wakeupInputs() const { return m_wakeupInputs & 0xFFFF; }
  bool wakeupInputActiveHigh(unsigned n) const { return (m_wakeupInputs & (1u << (16 + n))) != 0; }
  void recordWakeup(bool byPin, bool byInputs, uint32_t activeInputs);

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    // Flash powered; the time, the battery and the wake-up pin are outside it and kept.
    f(kept(m_now), m_monitor, resetTo(m_mode, 1u << 19), m_wakeupMode, m_wakeupInputs, m_status, kept(m_millivolts),
      kept(m_wakeupPin), m_crystal, resetTo(m_nextMeasurement, UINT64_MAX), m_powerDown, m_armed);
  }

 private:
  static uint64_t debounceTicks(uint32_t code);
  uint64_t samplingPeriod() const;

  uint64_t m_now = 0;  // slow tick it was last brought to; a power-up keeps it
  uint32_t m_monitor;
  uint32_t m_mode;
  uint32_t m_wakeupMode;
  uint32_t m_wakeupInputs;
  uint32_t m_status;
  int m_millivolts = 3000;
  bool m_wakeupPin = true;
  bool m_crystal;
  uint64_t m_nextMeasurement;
  PowerDown m_powerDown;
  bool m_armed = false;
};

}  // namespace chip
