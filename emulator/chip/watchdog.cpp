/*
 * Counts the slow clock down in periods of 128 ticks and latches faults in the status and reset
 * request. advanceTo turns elapsed time into calls of count, which faults and reloads at zero.
 * Register writes reload the same counter, so time must be brought up to date before them.
 */
#include "watchdog.h"

namespace chip {

namespace {
constexpr uint32_t kCr = 0x00, kMr = 0x04, kSr = 0x08;
constexpr uint32_t kKey = 0xA5;
constexpr uint32_t kUnderflow = 1u << 0, kError = 1u << 1;
}  // namespace

void Watchdog::reset() {
  ResetStateFields(*this);
}

bool Watchdog::running() const {
  if (m_coreOff || (m_mode & kDisable)) return false;
  return !(m_idle && (m_mode & kIdleHalt));
}

// It counts at every multiple of 128 ticks.
Deadline Watchdog::nextEvent() const {
  if (!running()) return {};
  // A counter at 0 runs out at the next period, just as 1 does.
  uint64_t counts = m_counter > 0 ? m_counter : 1;
  return slowDeadline((m_synced / kTicksPerCount + counts) * kTicksPerCount);
}

void Watchdog::advanceTo(const VirtualTime &time) {
  // Subtracting whole periods keeps counts on multiples of 128: from tick 100 to 130 is one count.
  uint64_t counts = running() ? time.ticks / kTicksPerCount - m_synced / kTicksPerCount : 0;
  // Moves on while stopped too, so stopped time is not counted later.
  m_synced = time.ticks;
  for (; counts > 0; --counts) count();
}

void Watchdog::fault(uint32_t statusBit) {
  m_status |= statusBit;
  if (m_mode & kResetEnable) m_resetRequest = true;
}

void Watchdog::count() {
  if (m_counter > 0) --m_counter;
  if (m_counter == 0) {
    fault(kUnderflow);
    m_counter = value();
  }
}

bool Watchdog::read(uint32_t offset, uint32_t &value) {
  switch (offset) {
    case kCr: value = 0; return true;
    case kMr: value = m_mode; return true;
    case kSr:
      value = m_status;
      // Reading clears the status, which also drops irq().
      m_status = 0;
      return true;
    default: return false;
  }
}

bool Watchdog::write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kCr:
      if ((value >> 24) == kKey && (value & 1u)) {
        // A restart while the counter is still above the delta is an error.
        if (m_counter > delta()) {
          fault(kError);
        } else {
          m_counter = this->value();
        }
      }
      return true;
    case kMr:
      // Writable once after a reset.
      if (!m_modeWritten) {
        m_mode = value & 0x3FFFFFFF;
        // Takes the reload value from the m_mode just stored.
        m_counter = this->value();
        m_modeWritten = true;
      }
      return true;
    case kSr: return true;
    default: return false;
  }
}

}  // namespace chip
