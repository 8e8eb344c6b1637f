/*
 * Counts whole seconds out of slow-clock ticks. advanceTo() calls second() for each second
 * boundary passed, and second() either holds the time for an update or lets tick() move it on and
 * raise the event flags. To set the time, software sets a request bit in CR, waits for the
 * acknowledge flag, writes TIMR or CALR and then clears the request. Reading SR leaves the flags
 * as they are; a write to SCCR clears them.
 */
#include "real_time_clock.h"

#include "bcd.h"
#include "chip.h"

namespace chip {

namespace {
constexpr uint32_t kCr = 0x00, kMr = 0x04, kTimr = 0x08, kCalr = 0x0C, kTimalr = 0x10, kCalalr = 0x14;
constexpr uint32_t kSr = 0x18, kSccr = 0x1C, kIer = 0x20, kIdr = 0x24, kImr = 0x28, kVer = 0x2C;
constexpr uint32_t kUpdateTime = 1u << 0, kUpdateCalendar = 1u << 1;
constexpr uint32_t kSecondsEnable = 1u << 7, kMinutesEnable = 1u << 15, kHoursEnable = 1u << 23;
}  // namespace

void RealTimeClock::reset() {
  ResetStateFields(*this);
}

bool RealTimeClock::alarmMatches() const {
  // Each field has its enable in the top bit of its byte, and a disabled field matches anything.
  // 0xB080 enables minutes 30 and seconds 00, so it matches once an hour; with no field enabled
  // the alarm never matches.
  uint32_t enables = m_timeAlarm & (kSecondsEnable | kMinutesEnable | kHoursEnable);
  if (enables == 0) return false;
  if ((enables & kSecondsEnable) && (m_time & 0x7F) != (m_timeAlarm & 0x7F)) return false;
  if ((enables & kMinutesEnable) && (m_time & 0x7F00) != (m_timeAlarm & 0x7F00)) return false;
  if ((enables & kHoursEnable) && (m_time & 0x3F0000) != (m_timeAlarm & 0x3F0000)) return false;
  return true;
}

void RealTimeClock::tick() {
  uint32_t seconds = bcdToBinary(m_time & 0x7F) + 1;
  uint32_t minutes = bcdToBinary((m_time >> 8) & 0x7F);
  uint32_t hours = bcdToBinary((m_time >> 16) & 0x3F);
  // The event choice below compares old and new values: 0x235959 becomes 0x000000, which is a
  // minute, hour or midnight event, whichever CR selects, but not a noon event.
  uint32_t oldMinutes = minutes, oldHours = hours;
  if (seconds >= 60) {
    seconds = 0;
    ++minutes;
  }
  if (minutes >= 60) {
    minutes = 0;
    ++hours;
  }
  if (hours >= 24) hours = 0;
  m_time = (binaryToBcd(hours) << 16) | (binaryToBcd(minutes) << 8) | binaryToBcd(seconds);
  m_status |= kSecond;
  // CR bits 8-9 choose the time event: minute, hour, midnight or noon.
  uint32_t select = (m_control >> 8) & 3;
  bool event = select == 0   ? minutes != oldMinutes
               : select == 1 ? hours != oldHours
               : select == 2 ? (hours == 0 && oldHours == 23)
                             : (hours == 12 && oldHours == 11);
  if (event) m_status |= kTimeEvent;
  if (alarmMatches()) m_status |= kAlarm;
}

void RealTimeClock::second() {
  if (m_control & (kUpdateTime | kUpdateCalendar)) {
    // A requested update is acknowledged at the next second; the time then
    // stands still until the request bits are cleared.
    if (!m_stopped) {
      // Only the first second after the request raises the flag, so once cleared it does not come
      // back while the time is held.
      m_stopped = true;
      m_status |= kAcknowledge;
    }
    return;
  }
  tick();
}

// Seconds begin at every multiple of 32768 ticks.
Deadline RealTimeClock::nextEvent() const {
  return m_running ? slowDeadline((m_synced / kSlowClockHz + 1) * kSlowClockHz) : Deadline{};
}

void RealTimeClock::advanceTo(const VirtualTime &time) {
  // Counts boundaries crossed, not ticks elapsed: from tick 32000 to 33000 one second passes.
  // m_synced moves on even while the clock is not running, so those seconds are not made up later.
  uint64_t seconds = m_running ? time.ticks / kSlowClockHz - m_synced / kSlowClockHz : 0;
  m_synced = time.ticks;
  for (; seconds > 0; --seconds) second();
}

// Without its supply (SUPC MR bit 18) the RTC answers nothing: a bus error,
// which a bus master reports as an access to an unpowered peripheral.
bool RealTimeClock::read(uint32_t offset, uint32_t &value) {
  if (!m_running) return false;
  switch (offset) {
    case kCr: value = m_control; return true;
    case kMr: value = m_mode; return true;
    case kTimr: value = m_time; return true;
    case kCalr: value = m_calendar; return true;
    case kTimalr: value = m_timeAlarm; return true;
    case kCalalr: value = m_calendarAlarm; return true;
    case kSr: value = m_status; return true;
    case kImr: value = m_interruptMask; return true;
    case kSccr: case kIer: case kIdr: case kVer: value = 0; return true;
    default: return false;
  }
}

bool RealTimeClock::write(uint32_t offset, uint32_t value) {
  if (!m_running) return false;
  switch (offset) {
    case kCr:
      m_control = value & 0x00030303;
      // While either request bit is still set, the time stays held.
      if (!(m_control & (kUpdateTime | kUpdateCalendar))) m_stopped = false;
      return true;
    case kMr: m_mode = value & 1u; return true;
    case kTimr:
      // A write without an acknowledged time request is dropped, but still succeeds on the bus.
      if (m_stopped && (m_control & kUpdateTime)) m_time = value & 0x7F7F7F;
      return true;
    case kCalr:
      if (m_stopped && (m_control & kUpdateCalendar)) m_calendar = value & 0x3FFFFF7F;
      return true;
    case kTimalr: m_timeAlarm = value & 0x00FFFFFF; return true;
    case kCalalr: m_calendarAlarm = value & 0xBF9F0000; return true;
    case kSccr: m_status &= ~(value & 0x1F); return true;
    case kIer: m_interruptMask |= value & 0x1F; return true;
    case kIdr: m_interruptMask &= ~value; return true;
    case kSr: case kImr: case kVer: return true;
    default: return false;
  }
}

}  // namespace chip
