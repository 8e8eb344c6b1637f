// The supply controller's wake-up sources: the wake-up pin and the RTC alarm
// acting on their level while the core is off, and the wake-up inputs acting
// on the transition WUIR selects for each (bits 16-31: 0 high-to-low,
// 1 low-to-high). A transition counts from the moment the input is armed
// (each WUIR write arms every input it enables, and so does a reset with the
// inputs still enabled), or, in the other reading of the chip's
// documentation, only from the moment the core goes off
// (WakeupDetection::FromBackupEntry). A transition followed by the input's
// debounce time at the new level wakes the core once it is off.
#pragma once

#include <cstdint>
#include <optional>

#include "chip.h"
#include "pin_network.h"
#include "supply_controller.h"
#include "virtual_time.h"

namespace chip {

struct WakeupCause {
  bool byPin;
  bool byInputs;
  uint32_t activeInputs;  // bit n: wake-up input n made its transition and holds its new level
};

class WakeupDetector {
 public:
  static constexpr unsigned kInputs = 16;

  void setDetection(WakeupDetection detection) { m_detection = detection; }
  WakeupDetection detection() const { return m_detection; }
  // At the next observe, forget every transition seen and take the inputs'
  // levels then as the ones to change from (a WUIR write, a reset).
  void arm() { m_armPending = true; }
  // The core has just gone off.
  void coreOff();
  // Follows the inputs at tick now (core on or off): a change to the level
  // an input wakes on is a transition.
  void observe(uint64_t now, const SupplyController &supc, const PinNetwork &pins);
  // Whether a source wakes the core (it is off) at tick now. Off mode wakes
  // only on the pin, at once.
  std::optional<WakeupCause> check(uint64_t now, const SupplyController &supc, const PinNetwork &pins, bool rtcAlarm,
                                   bool offMode);
  // When a source seen now will have been held for its debounce time.
  Deadline deadline(const SupplyController &supc) const;

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    f(m_detection, m_pinActiveSince, m_armPending, m_levels, m_pending, m_since);
  }

 private:
  uint32_t inputLevels(const PinNetwork &pins) const;

  WakeupDetection m_detection = WakeupDetection::FromArming;
  std::optional<uint64_t> m_pinActiveSince;
  bool m_armPending = true;
  uint32_t m_levels = 0;   // the inputs' levels when last observed
  uint32_t m_pending = 0;  // inputs that made their transition since they were armed
  uint64_t m_since[kInputs] = {};
};

}  // namespace chip
