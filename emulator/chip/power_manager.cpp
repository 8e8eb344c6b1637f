/*
 * Models clock selection and its settling delays as due times on the slow clock. A write to PLLR
 * or MCKR drops the matching flag and sets a due time counted from m_now, so the model must be
 * brought up to date before a register access. nextEvent() reports the earliest due time that can
 * take effect, and advanceTo() raises the flag once that time has come. status() derives the
 * status bits from those flags, and irq() masks them.
 */
#include "power_manager.h"

#include <algorithm>

#include "chip.h"

namespace chip {

namespace {
constexpr uint32_t kScer = 0x00, kScdr = 0x04, kScsr = 0x08, kPcer = 0x10, kPcdr = 0x14, kPcsr = 0x18;
constexpr uint32_t kMor = 0x20, kMcfr = 0x24, kPllr = 0x28, kMckr = 0x30, kPck0 = 0x40, kPck2 = 0x48;
constexpr uint32_t kIer = 0x60, kIdr = 0x64, kSr = 0x68, kImr = 0x6C;
constexpr uint32_t kOscillatorStable = 1u << 0, kLock = 1u << 1, kMasterReady = 1u << 3;
constexpr uint32_t kOscillatorKey = 0x37;
// The master clock settles this many slow ticks after MCKR is written.
constexpr uint64_t kMasterSwitchTicks = 2;
constexpr uint32_t kSourcePll = 2;
}  // namespace

void PowerManager::reset() {
  ResetStateFields(*this);
  // m_now survives the reset, so both times restart from the present. The reset PLLR, 0x3F00, has
  // divider 0 and the master clock is ready, so no event is pending.
  m_lockAt = m_readyAt = m_now;
}

uint32_t PowerManager::pllHz() const {
  uint32_t div = m_pll & 0xFF;
  uint32_t mul = (m_pll >> 16) & 0x7FF;
  // A zero divider or multiplier field turns the PLL off, and it then never locks. With both
  // fields 1 the result is twice the slow clock.
  if (div == 0 || mul == 0) return 0;
  return static_cast<uint32_t>(uint64_t{kSlowClockHz} * (mul + 1) / div);
}

uint32_t PowerManager::masterClockHz() const {
  uint32_t source = m_masterClock & 3;
  // Sources 2 and 3 both take the PLL. MCKR 0x11 is source 1 with prescaler 4: the main clock
  // divided by 16.
  uint32_t hz = source == 0 ? kSlowClockHz : source == 1 ? kMainClockHz : pllHz();
  uint32_t prescaler = std::min<uint32_t>((m_masterClock >> 2) & 7, 6);
  return hz >> prescaler;
}

uint32_t PowerManager::status() const {
  return (m_oscillator & 1 ? kOscillatorStable : 0) | (m_locked ? kLock : 0) | (m_masterReady ? kMasterReady : 0);
}

void PowerManager::advanceTo(const VirtualTime &time) {
  m_now = time.ticks;
  const uint64_t now = m_now;
  // The lock comes first because a master clock on the PLL waits for it: with ready due at tick
  // 102 and lock at 110, one call at 110 raises both.
  if (!m_locked && pllHz() != 0 && now >= m_lockAt) m_locked = true;
  if (!m_masterReady && now >= m_readyAt) {
    bool fromPll = (m_masterClock & 3) >= kSourcePll;
    if (!fromPll || m_locked) m_masterReady = true;
  }
}

// Brought up to date short of it, the PMC reports the same deadline again
// (an unlocked PLL's lock time lies ahead of m_now, as does a master clock's
// ready time), and no register changes when read: the chip reads it
// without queuing its event anew.
Deadline PowerManager::nextEvent() const {
  uint64_t next = kNever;
  if (!m_locked && pllHz() != 0) next = std::max(m_lockAt, m_now + 1);
  if (!m_masterReady) {
    bool fromPll = (m_masterClock & 3) >= kSourcePll;
    // Until the PLL has locked, reaching the ready time would change nothing, so it is left out.
    if (!fromPll || m_locked) next = std::min(next, std::max(m_readyAt, m_now + 1));
  }
  return slowDeadline(next);
}

bool PowerManager::read(uint32_t offset, uint32_t &value) {
  switch (offset) {
    case kScsr: value = m_system; return true;
    case kPcsr: value = m_peripherals; return true;
    case kMor: value = m_oscillator; return true;
    // Main clock cycles in 16 slow-clock periods, with the ready flag.
    case kMcfr: value = (1u << 16) | (kMainClockHz * 16 / kSlowClockHz); return true;
    case kPllr: value = m_pll; return true;
    case kMckr: value = m_masterClock; return true;
    case kSr: value = status(); return true;
    case kImr: value = m_interruptMask; return true;
    case kScer: case kScdr: case kPcer: case kPcdr: case kIer: case kIdr: value = 0; return true;
    default:
      if (offset >= kPck0 && offset <= kPck2) {
        value = m_programmable[(offset - kPck0) / 4];
        return true;
      }
      return false;
  }
}

bool PowerManager::write(uint32_t offset, uint32_t value) {
  const uint64_t now = m_now;
  switch (offset) {
    case kScer: m_system |= value; return true;
    case kScdr:
      if (value & 1u) m_stopRequested = true;
      m_system &= ~value;
      return true;
    case kPcer: m_peripherals |= value & ~3u; return true;
    case kPcdr: m_peripherals &= ~value; return true;
    case kMor:
      // Without the key in bits 16-23 the write has no effect, yet it is no bus error.
      if ((value >> 16 & 0xFF) == kOscillatorKey) m_oscillator = value & 0xFFFF;
      return true;
    case kPllr:
      m_pll = value & 0x07FF3FFF;
      m_locked = false;
      // Bits 8-13 give the lock time in slow ticks; 0 counts as 1, so the lock always lies after
      // m_now.
      m_lockAt = now + std::max<uint32_t>((value >> 8) & 0x3F, 1);
      return true;
    case kMckr:
      m_masterClock = value & 0x1F;
      m_masterReady = false;
      m_readyAt = now + kMasterSwitchTicks;
      return true;
    case kIer: m_interruptMask |= value & 0xF; return true;
    case kIdr: m_interruptMask &= ~value; return true;
    case kScsr: case kPcsr: case kMcfr: case kSr: case kImr: return true;
    default:
      if (offset >= kPck0 && offset <= kPck2) {
        m_programmable[(offset - kPck0) / 4] = value;
        return true;
      }
      return false;
  }
}

}  // namespace chip
