// RSTC: the reset type of the last reset, and the processor and peripheral
// resets that software asks for through CR with its key.
#pragma once

#include <cstdint>

#include "peripheral.h"

namespace chip {

class ResetController : public Peripheral {
 public:
  enum class Request { None, Processor, Peripherals };

  bool read(uint32_t offset, uint32_t &value) override;
  bool write(uint32_t offset, uint32_t value) override;
  void setResetType(uint32_t type) { m_status = type << 8; }
  Request takeRequest() { Request r = m_request; m_request = Request::None; return r; }

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    f(m_status, m_mode, m_request);
  }

 private:
  uint32_t m_status = 0;
  uint32_t m_mode = 0;  // MR survives every reset in the model
  Request m_request = Request::None;
};

}  // namespace chip
