// The pins of the PIO controllers and the switches (keys of the matrix)
// that join them. Lines joined by closed switches share one level: low if
// any of them drives low, else high if any drives high or has its pull-up
// on, else the level from outside (default low).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "pio_controller.h"

namespace chip {

class PinNetwork {
 public:
  static constexpr unsigned kControllers = 3;

  // Out-of-range controllers or lines are ignored.
  void setSwitch(unsigned pioA, unsigned lineA, unsigned pioB, unsigned lineB, bool closed);
  void setOutsideLevel(unsigned pio, unsigned line, bool high);
  void invalidate() { m_dirty = true; }  // what the controllers drive may have changed
  // Works the levels out again if anything changed since the last time.
  void resolve(const PioController (&pio)[kControllers]);
  uint32_t levels(unsigned pio) const { return m_levels[pio]; }
  bool level(unsigned pio, unsigned line) const;

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    f(m_switches, m_outside, m_levels, m_dirty);
  }

 private:
  std::vector<std::pair<unsigned, unsigned>> m_switches;  // closed, line index = pio x 32 + line
  uint32_t m_outside[kControllers] = {};
  uint32_t m_levels[kControllers] = {};
  bool m_dirty = true;
};

}  // namespace chip
