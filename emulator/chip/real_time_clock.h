// RTC: packed BCD time of day, alarm, update procedure and event flags.
#pragma once

#include <cstdint>

#include "peripheral.h"
#include "state_fields.h"

namespace chip {

class RealTimeClock : public Peripheral {
 public:
  RealTimeClock() { reset(); }
  void reset() override;
  bool read(uint32_t offset, uint32_t &value) override;
  bool write(uint32_t offset, uint32_t value) override;
  Deadline nextEvent() const override;  // the next second
  void advanceTo(const VirtualTime &time) override;
  void setRunning(bool running) { m_running = running; }  // powered through SUPC MR and not in off mode
  bool powered() const { return m_running; }
  void setTime(uint32_t bcd) { m_time = bcd & 0x7F7F7F; }
  uint32_t time() const { return m_time; }
  bool alarm() const { return (m_status & kAlarm) != 0; }
  bool irq() const override { return (m_status & m_interruptMask) != 0; }

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    // Whether it runs and the time are kept.
    f(m_control, m_mode, m_time, resetTo(m_calendar, 0x01210720u), m_timeAlarm, m_calendarAlarm, m_status, m_interruptMask,
      m_stopped, kept(m_running), kept(m_synced));
  }

 private:
  static constexpr uint32_t kAcknowledge = 1u << 0, kAlarm = 1u << 1, kSecond = 1u << 2, kTimeEvent = 1u << 3;
  static constexpr uint32_t kCalendarEvent = 1u << 4;
  void second();  // one second of the slow clock has passed
  void tick();
  bool alarmMatches() const;

  uint32_t m_control;
  uint32_t m_mode;
  uint32_t m_time;
  uint32_t m_calendar;
  uint32_t m_timeAlarm;
  uint32_t m_calendarAlarm;
  uint32_t m_status;
  uint32_t m_interruptMask;
  bool m_stopped;  // update acknowledged: the time stands still for writing
  bool m_running = false;
  uint64_t m_synced = 0;  // slow tick it was last brought to; a reset keeps it
};

}  // namespace chip
