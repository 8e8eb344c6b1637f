// MC: the remap of address 0 (RCR) and the flash controller's mode and
// status. Flash programming commands are accepted and not modelled.
#pragma once

#include <cstdint>

#include "peripheral.h"
#include "state_fields.h"

namespace chip {

class MemoryController : public Peripheral {
 public:
  MemoryController() { reset(); }
  void reset() override;
  bool read(uint32_t offset, uint32_t &value) override;
  bool write(uint32_t offset, uint32_t value) override;
  bool remapped() const { return m_remapped; }  // SRAM1 rather than flash at address 0
  unsigned flashWaitStates() const { return (m_flashMode >> 8) & 0xF; }  // FMR bits 8-11

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    f(m_remapped, m_flashMode);
  }

 private:
  bool m_remapped;
  uint32_t m_flashMode;
};

}  // namespace chip
