// What every peripheral of the model offers the chip: its registers by
// offset from its base and its interrupt line.
#pragma once

#include <cstdint>

namespace chip {

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  // A 32-bit register access at offset from the peripheral's base. False:
  // no register there (the chip reports a bus error).
  virtual bool read(uint32_t offset, uint32_t &value) = 0;
  virtual bool write(uint32_t offset, uint32_t value) = 0;
  virtual bool irq() const { return false; }
};

}  // namespace chip
