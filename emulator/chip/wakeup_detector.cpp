#include "wakeup_detector.h"

#include <algorithm>

#include "chip.h"

namespace chip {

namespace {

// Input n on PIOC line n: the inputs' levels are the low lines of PIOC's.
constexpr bool inputsAreLowPiocLines() {
  for (unsigned n = 0; n < WakeupDetector::kInputs; ++n) {
    if (kWakeupInputLines[n].pio != PioC || kWakeupInputLines[n].line != n) return false;
  }
  return true;
}

}  // namespace

// Asked at every settle, so read off PIOC's levels at once.
uint32_t WakeupDetector::inputLevels(const PinNetwork &pins) const {
  static_assert(inputsAreLowPiocLines(), "the wake-up inputs moved: read each line's level");
  return pins.levels(PioC) & ((1u << kInputs) - 1);
}

void WakeupDetector::coreOff() {
  m_pinActiveSince.reset();  // the pin's debounce counts from the moment the core is off
  if (m_detection == WakeupDetection::FromBackupEntry) arm();
}

void WakeupDetector::observe(uint64_t now, const SupplyController &supc, const PinNetwork &pins) {
  const uint32_t levels = inputLevels(pins);
  if (m_armPending) {
    m_armPending = false;
    m_levels = levels;
    m_pending = 0;
    return;
  }
  const uint32_t changed = levels ^ m_levels;
  m_levels = levels;
  if (!changed) return;
  const bool debounced = supc.wakeupInputDebounce() != 0;  // without it a transition is latched at once
  for (unsigned n = 0; n < kInputs; ++n) {
    const uint32_t bit = 1u << n;
    if (!(changed & bit) || !(supc.wakeupInputs() & bit)) continue;
    const bool active = ((levels & bit) != 0) == supc.wakeupInputActiveHigh(n);
    if (active && !(m_pending & bit)) {
      m_pending |= bit;
      m_since[n] = now;
    } else if (!active && debounced && (m_pending & bit) && now - m_since[n] < supc.wakeupInputDebounce()) {
      m_pending &= ~bit;  // back before its debounce time ran out: a glitch
    }
  }
}

std::optional<WakeupCause> WakeupDetector::check(uint64_t now, const SupplyController &supc, const PinNetwork &pins,
                                                 bool rtcAlarm, bool offMode) {
  const bool pinActive = !supc.wakeupPin() && (offMode || supc.wakeupPinEnabled());
  if (!pinActive) m_pinActiveSince.reset();
  if (pinActive && !m_pinActiveSince) m_pinActiveSince = now;
  const bool byPin = pinActive && now - *m_pinActiveSince >= (offMode ? 0 : supc.wakeupPinDebounce());

  uint32_t woken = 0;
  if (!offMode) {
    observe(now, supc, pins);
    const uint64_t debounce = supc.wakeupInputDebounce();
    for (unsigned n = 0; n < kInputs; ++n) {
      const uint32_t bit = 1u << n;
      if ((m_pending & bit) && (supc.wakeupInputs() & bit) && now - m_since[n] >= debounce) woken |= bit;
    }
  }
  const bool alarm = !offMode && supc.rtcAlarmWakes() && rtcAlarm;
  if (!byPin && !woken && !alarm) return std::nullopt;
  return WakeupCause{byPin, woken != 0, woken};
}

Deadline WakeupDetector::deadline(const SupplyController &supc) const {
  uint64_t at = kNever;
  if (m_pinActiveSince) at = std::min(at, *m_pinActiveSince + supc.wakeupPinDebounce());
  for (unsigned n = 0; n < kInputs; ++n) {
    if ((m_pending & (1u << n)) && (supc.wakeupInputs() & (1u << n))) {
      at = std::min(at, m_since[n] + supc.wakeupInputDebounce());
    }
  }
  return slowDeadline(at);
}

}  // namespace chip
