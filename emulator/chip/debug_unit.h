// DBGU: the debug serial port. Sent bytes are captured; a character takes
// ten bit times of master clock / (16 x CD).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "peripheral.h"
#include "state_fields.h"

namespace chip {

class DebugUnit : public Peripheral {
 public:
  DebugUnit() { reset(); }
  void reset() override;
  bool read(uint32_t offset, uint32_t &value) override;
  bool write(uint32_t offset, uint32_t value) override;
  Deadline nextEvent() const override;  // the character being sent leaving
  void advanceTo(const VirtualTime &time) override;
  bool irq() const override { return (status() & m_interruptMask) != 0; }
  uint32_t divider() const { return m_divider; }
  std::string takeOutput();
  void putInput(const std::string &bytes);

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    // The bytes on their way in from and out to the host, and the time, outlast a reset.
    f(m_receiverOn, m_transmitterOn, m_mode, m_interruptMask, m_divider, m_holdingFull, m_holding, m_shifting, m_shiftLeft,
      m_overrun, kept(m_input), kept(m_output), kept(m_synced));
  }

 private:
  uint32_t status() const;
  void startShift(uint8_t byte);

  bool m_receiverOn;
  bool m_transmitterOn;
  uint32_t m_mode;
  uint32_t m_interruptMask;
  uint32_t m_divider;
  bool m_holdingFull;
  uint8_t m_holding;
  bool m_shifting;
  uint64_t m_shiftLeft;
  bool m_overrun;
  std::deque<uint8_t> m_input;
  std::string m_output;
  uint64_t m_synced = 0;  // master cycle it was last brought to; a reset keeps it
};

}  // namespace chip
