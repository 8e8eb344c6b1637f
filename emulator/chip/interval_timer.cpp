#include "interval_timer.h"

namespace chip {

namespace {
constexpr uint32_t kMr = 0x00, kSr = 0x04, kPivr = 0x08, kPiir = 0x0C;
}  // namespace

void IntervalTimer::reset() {
  ResetStateFields(*this);
}

void IntervalTimer::advanceTo(const VirtualTime &time) {
  uint64_t masterCycles = time.cycles - m_synced;
  m_synced = time.cycles;
  if (!(m_mode & kEnable)) return;
  uint64_t total = m_phase + masterCycles;
  m_phase = total % 16;
  uint64_t counts = total / 16;
  uint64_t period = uint64_t{m_mode & 0xFFFFF} + 1;
  uint64_t reached = (m_counter + counts) / period;
  m_counter = static_cast<uint32_t>((m_counter + counts) % period);
  if (reached > 0) {
    m_elapsed = true;
    m_periods = static_cast<uint32_t>((m_periods + reached) & 0xFFF);
  }
}

// Only a wrap that raises the interrupt line is an event: the counters and
// the status bit are worked out when read, so a timer nobody takes the
// interrupt of (or whose interrupt is already up) costs nothing while it runs.
Deadline IntervalTimer::nextEvent() const {
  if (!(m_mode & kEnable) || !(m_mode & kInterruptEnable) || m_elapsed) return {};
  uint64_t period = uint64_t{m_mode & 0xFFFFF} + 1;
  // PIV lowered below the count: the next cycle wraps it.
  uint64_t cycles = m_counter >= period ? 1 : (period - m_counter) * 16 - m_phase;
  return masterDeadline(m_synced + cycles);
}

bool IntervalTimer::read(uint32_t offset, uint32_t &value) {
  switch (offset) {
    case kMr: value = m_mode; return true;
    case kSr: value = m_elapsed ? 1u : 0u; return true;
    case kPivr:
      value = (m_periods << 20) | m_counter;
      m_periods = 0;
      m_elapsed = false;
      return true;
    case kPiir: value = (m_periods << 20) | m_counter; return true;
    default: return false;
  }
}

bool IntervalTimer::write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kMr: m_mode = value & 0x030FFFFF; return true;
    case kSr: case kPivr: case kPiir: return true;
    default: return false;
  }
}

}  // namespace chip
