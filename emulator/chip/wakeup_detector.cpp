#include "wakeup_detector.h"

#include <algorithm>

#include "chip.h"

namespace chip {

void WakeupDetector::clear() {
  m_pinActiveSince.reset();
  m_inputsActiveSince.reset();
}

std::optional<WakeupCause> WakeupDetector::check(uint64_t now, const SupplyController &supc, const PinNetwork &pins,
                                                 bool rtcAlarm, bool offMode) {
  bool pinActive = !supc.wakeupPin() && (offMode || supc.wakeupPinEnabled());
  uint32_t activeInputs = 0;
  if (!offMode) {
    for (unsigned n = 0; n < 16; ++n) {
      if (!(supc.wakeupInputs() & (1u << n))) continue;
      bool level = pins.level(kWakeupInputLines[n].pio, kWakeupInputLines[n].line);
      if (level == supc.wakeupInputActiveHigh(n)) activeInputs |= 1u << n;
    }
  }
  bool alarm = !offMode && supc.rtcAlarmWakes() && rtcAlarm;
  if (!pinActive) m_pinActiveSince.reset();
  if (pinActive && !m_pinActiveSince) m_pinActiveSince = now;
  if (!activeInputs) m_inputsActiveSince.reset();
  if (activeInputs && !m_inputsActiveSince) m_inputsActiveSince = now;

  bool byPin = pinActive && now - *m_pinActiveSince >= (offMode ? 0 : supc.wakeupPinDebounce());
  bool byInputs = activeInputs && now - *m_inputsActiveSince >= supc.wakeupInputDebounce();
  if (!byPin && !byInputs && !alarm) return std::nullopt;
  return WakeupCause{byPin, byInputs, activeInputs};
}

Deadline WakeupDetector::deadline(const SupplyController &supc) const {
  uint64_t at = kNever;
  if (m_pinActiveSince) at = std::min(at, *m_pinActiveSince + supc.wakeupPinDebounce());
  if (m_inputsActiveSince) at = std::min(at, *m_inputsActiveSince + supc.wakeupInputDebounce());
  return slowDeadline(at);
}

}  // namespace chip
