// The supply controller's wake-up sources while the core is off: the
// wake-up pin, the wake-up inputs and the RTC alarm, each acting on its
// level, the pin and the inputs after their debounce time.
#pragma once

#include <cstdint>
#include <optional>

#include "pin_network.h"
#include "supply_controller.h"
#include "virtual_time.h"

namespace chip {

struct WakeupCause {
  bool byPin;
  bool byInputs;
  uint32_t activeInputs;  // bit n: wake-up input n at its active level
};

class WakeupDetector {
 public:
  void clear();  // the core is on or has just gone off: no source has been held yet
  // Looks at the sources at tick now. Off mode wakes only on the pin, at once.
  std::optional<WakeupCause> check(uint64_t now, const SupplyController &supc, const PinNetwork &pins, bool rtcAlarm,
                                   bool offMode);
  // When a source that is active now will have been held for its debounce time.
  Deadline deadline(const SupplyController &supc) const;

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    f(m_pinActiveSince, m_inputsActiveSince);
  }

 private:
  std::optional<uint64_t> m_pinActiveSince;
  std::optional<uint64_t> m_inputsActiveSince;
};

}  // namespace chip
