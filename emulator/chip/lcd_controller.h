// SLCDC: the segment LCD controller and its display memory, two words per
// common (SEG0-31, then SEG32-39 in the low byte).
//
// Its register interface works only while its PMC peripheral clock (source
// 11) is on: without it writes do nothing (the controller never enables, its
// status never moves). Its display memory lives on the LCD supply (SUPC MR
// LCD mode not 0): while that is off the memory is lost (reads 0xA5 bytes,
// takes no writes) and nothing shows. What shows is the display memory of
// the commons and segments MR drives, as DR's display mode presents it.
#pragma once

#include <cstdint>

#include "peripheral.h"
#include "state_fields.h"

namespace chip {

class LcdController : public Peripheral {
 public:
  static constexpr unsigned kCommons = 10;

  LcdController() { reset(); }
  void reset() override;
  bool read(uint32_t offset, uint32_t &value) override;
  bool write(uint32_t offset, uint32_t value) override;
  // From the chip: the PMC clock of source 11, and the LCD supply.
  void setInputs(bool clocked, bool powered);
  bool enabled() const { return m_enabled; }
  bool shows() const { return m_enabled && m_powered; }
  const uint64_t *commons() const { return m_commons; }
  // The segments lit on the glass, common by common (all 0 while nothing shows).
  void shown(uint64_t rows[kCommons]) const;

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    // Its clock and supply come from outside; what the commons show is its memory's (reset() says when that goes).
    f(m_mode, m_frameRate, m_display, m_interruptMask, m_enabled, kept(m_clocked), kept(m_powered), kept(m_commons));
  }

 private:
  void loseMemory();

  uint32_t m_mode;
  uint32_t m_frameRate;
  uint32_t m_display;
  uint32_t m_interruptMask;
  bool m_enabled;
  bool m_clocked = false;
  bool m_powered = false;
  uint64_t m_commons[kCommons];
};

}  // namespace chip
