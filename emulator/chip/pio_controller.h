// One PIO controller: line ownership, output drivers, pull-ups, the sampled
// pin levels and the input change interrupt.
#pragma once

#include <cstdint>

#include "peripheral.h"
#include "state_fields.h"

namespace chip {

class PioController : public Peripheral {
 public:
  explicit PioController(unsigned lines) : m_implemented(lines >= 32 ? ~0u : (1u << lines) - 1) { reset(); }
  void reset() override;
  bool read(uint32_t offset, uint32_t &value) override;
  bool write(uint32_t offset, uint32_t value) override;
  uint32_t implemented() const { return m_implemented; }
  // Lines whose level the controller drives, and the level it drives.
  uint32_t driven() const { return m_pio & m_output & m_implemented; }
  uint32_t drivenLevels() const { return m_data; }
  uint32_t pullUps() const { return ~m_pullUpDisabled & m_implemented; }
  // New pin levels; sampled only while the controller's clock runs.
  void sample(uint32_t levels, bool clocked);
  bool irq() const override { return (m_changed & m_interruptMask) != 0; }
  // True once after a register write that changed what the lines drive.
  bool takeWritten() { bool w = m_written; m_written = false; return w; }

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    // m_pio after a reset: every implemented line (reset() sets it); the lines it has and the writes seen are not reset.
    f(kept(m_implemented), m_pio, m_output, m_filter, m_data, m_levels, m_interruptMask, m_changed, m_multiDrive,
      m_pullUpDisabled, m_peripheralB, m_outputWrite, m_clocked, kept(m_written));
  }

 private:
  bool writeRegister(uint32_t offset, uint32_t value);

  uint32_t m_implemented;
  uint32_t m_pio;
  uint32_t m_output;
  uint32_t m_filter;
  uint32_t m_data;
  uint32_t m_levels;
  uint32_t m_interruptMask;
  uint32_t m_changed;
  uint32_t m_multiDrive;
  uint32_t m_pullUpDisabled;
  uint32_t m_peripheralB;
  uint32_t m_outputWrite;
  bool m_clocked;
  bool m_written = true;
};

}  // namespace chip
