// SLCDC: the segment LCD controller and its display memory, two words per
// common (SEG0-31, then SEG32-39 in the low byte).
#pragma once

#include <cstdint>

#include "peripheral.h"

namespace chip {

class LcdController : public Peripheral {
 public:
  static constexpr unsigned kCommons = 10;

  LcdController() { reset(); }
  void reset();
  bool read(uint32_t offset, uint32_t &value) override;
  bool write(uint32_t offset, uint32_t value) override;
  bool enabled() const { return m_enabled; }
  const uint64_t *commons() const { return m_commons; }

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    f(m_mode, m_frameRate, m_display, m_interruptMask, m_enabled, m_commons);
  }

 private:
  uint32_t m_mode;
  uint32_t m_frameRate;
  uint32_t m_display;
  uint32_t m_interruptMask;
  bool m_enabled;
  uint64_t m_commons[kCommons];
};

}  // namespace chip
