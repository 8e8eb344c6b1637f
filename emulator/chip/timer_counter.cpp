/*
 * Counts lazily: advanceTo() turns the master cycles since m_synced into counts through the
 * divider, and count() jumps from one compare or overflow to the next instead of stepping.
 * cyclesToEvent() predicts the first such point by the same rules, so the two must change
 * together. Registers show the state as of the last advanceTo(), so the channel has to be brought
 * to the present before a read or write.
 */
#include "timer_counter.h"

namespace chip {

namespace {
constexpr uint32_t kCcr = 0x00, kCmr = 0x04, kCv = 0x10, kRa = 0x14, kRb = 0x18, kRc = 0x1C;
constexpr uint32_t kSr = 0x20, kIer = 0x24, kIdr = 0x28, kImr = 0x2C;
constexpr uint32_t kClockOn = 1u << 0, kClockOff = 1u << 1, kTrigger = 1u << 2;
constexpr uint32_t kClockStatus = 1u << 16;
constexpr uint32_t kWaveform = 1u << 15, kCaptureRcTrigger = 1u << 14, kStopOnC = 1u << 6, kDisableOnC = 1u << 7;
constexpr uint32_t kMaximum = 0xFFFF;
}  // namespace

void TimerChannel::reset() {
  ResetStateFields(*this);
}

uint32_t TimerChannel::divider() const {
  static constexpr uint32_t kDividers[8] = {2, 8, 32, 128, 1024, 0, 0, 0};
  return kDividers[m_mode & 7];
}

bool TimerChannel::resetsOnCompare() const {
  if (m_mode & kWaveform) return ((m_mode >> 13) & 3) == 2;
  return (m_mode & kCaptureRcTrigger) != 0;
}

// Sets the flag in both modes, but only waveform mode honours the stop and disable bits. Zeroing
// counts drops what is left of the step, which ends the loop in count().
void TimerChannel::compare(uint64_t &counts) {
  m_status |= kCompareC;
  if (!(m_mode & kWaveform)) return;
  if (m_mode & kDisableOnC) m_enabled = false;
  if (m_mode & (kStopOnC | kDisableOnC)) {
    m_stopped = true;
    counts = 0;
  }
}

void TimerChannel::count(uint64_t counts) {
  while (counts > 0 && m_enabled && !m_stopped) {
    if (resetsOnCompare() && m_counter == m_rc) {
      // The RC trigger resets the counter on the next count: period RC + 1.
      m_counter = 0;
      --counts;
      // With RC 0 the wrap lands on RC itself, so the compare is made here; the climb further down
      // compares only on reaching an RC above the counter.
      if (m_rc == 0) compare(counts);
      uint64_t period = uint64_t{m_rc} + 1;
      // Whole periods are skipped at once, unless a compare would stop the counter. With RC 9,
      // counter 9 and 25 counts, one count resets to 0, 24 % 10 leaves 4, and the counter ends at
      // 4.
      if (m_rc > 0 && counts >= period && !((m_mode & kWaveform) && (m_mode & (kStopOnC | kDisableOnC)))) {
        m_status |= kCompareC;
        counts %= period;
      }
      continue;
    }
    if (m_counter == kMaximum) {
      m_counter = 0;
      m_status |= kOverflow;
      --counts;
      if (m_rc == 0) compare(counts);
      continue;
    }
    uint32_t next = m_counter < m_rc ? m_rc : kMaximum;
    uint64_t steps = next - m_counter;
    if (counts < steps) {
      m_counter += static_cast<uint32_t>(counts);
      return;
    }
    m_counter = next;
    counts -= steps;
    if (next == m_rc) compare(counts);
  }
}

void TimerChannel::advance(uint64_t masterCycles) {
  uint32_t div = divider();
  if (!m_enabled || m_stopped || div == 0) return;
  uint64_t total = m_phase + masterCycles;
  // The remainder carries over, so splitting a step loses nothing: divider 32, phase 30 and 5
  // cycles give one count and phase 3.
  m_phase = total % div;
  count(total / div);
}

uint64_t TimerChannel::cyclesToEvent() const {
  uint32_t div = divider();
  if (!m_enabled || m_stopped || div == 0) return kNever;
  uint64_t counts;
  if (resetsOnCompare() && m_counter == m_rc) {
    counts = m_rc == 0 ? 1 : uint64_t{m_rc} + 1;  // back to 0, then up to RC again
  } else if (m_counter == kMaximum) {
    counts = 1;  // the overflow
  } else if (m_counter < m_rc) {
    counts = m_rc - m_counter;
  } else {
    counts = kMaximum - m_counter + 1;  // the overflow, with a compare there when RC is 0
  }
  // Cycles already gathered towards the next count are taken off: divider 8, counter 5, RC 10 and
  // phase 3 give 5 x 8 - 3 = 37.
  return counts * div - m_phase;
}

// A compare or overflow is an event only while it can raise the interrupt
// line: otherwise its flags and the count are worked out when read.
Deadline TimerChannel::nextEvent() const {
  const bool canRaise = (m_interruptMask & (kOverflow | kCompareC)) != 0 && !irq();
  uint64_t cycles = m_clocked && canRaise ? cyclesToEvent() : kNever;
  return cycles == kNever ? Deadline{} : masterDeadline(m_synced + cycles);
}

void TimerChannel::advanceTo(const VirtualTime &time) {
  uint64_t cycles = time.cycles - m_synced;
  // m_synced moves even while the peripheral clock is off, so that time is not counted later.
  m_synced = time.cycles;
  if (m_clocked) advance(cycles);
}

bool TimerChannel::read(uint32_t offset, uint32_t &value) {
  switch (offset) {
    case kCmr: value = m_mode; return true;
    case kCv: value = m_counter; return true;
    case kRa: value = m_ra; return true;
    case kRb: value = m_rb; return true;
    case kRc: value = m_rc; return true;
    case kSr:
      value = m_status | (m_enabled ? kClockStatus : 0);
      m_status = 0;  // the event flags clear on read
      return true;
    case kImr: value = m_interruptMask; return true;
    case kCcr: case kIer: case kIdr: value = 0; return true;
    default: return false;
  }
}

bool TimerChannel::write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kCcr:
      if (value & kClockOn) {
        m_enabled = true;
        m_stopped = false;
      }
      if (value & kClockOff) m_enabled = false;  // takes precedence over enabling
      // Tested after both clock bits: 0x5 enables and starts from 0, while 0x7 leaves the channel
      // disabled and the counter alone. Clearing the phase makes the first count take a full
      // divider.
      if ((value & kTrigger) && m_enabled) {
        m_counter = 0;
        m_phase = 0;
        m_stopped = false;
      }
      return true;
    case kCmr: m_mode = value; return true;
    case kRa: m_ra = value & kMaximum; return true;
    case kRb: m_rb = value & kMaximum; return true;
    case kRc: m_rc = value & kMaximum; return true;
    case kIer: m_interruptMask |= value & 0xFF; return true;
    case kIdr: m_interruptMask &= ~value; return true;
    case kCv: case kSr: case kImr: return true;
    default: return false;
  }
}

}  // namespace chip
