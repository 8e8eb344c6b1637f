// What every peripheral of the model offers the chip: its registers by
// offset from its base, the time of the next event it needs, catching up to
// a time, and its interrupt line.
//
// A peripheral keeps its state as of the last time it was brought up to
// date. The chip calls advanceTo() before every register access and at the
// deadline the peripheral reported, so a peripheral never has to count
// ticks or cycles one by one; between two deadlines nothing it shows may
// change but its counters.
#pragma once

#include <cstdint>

#include "virtual_time.h"

namespace chip {

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  // A 32-bit register access at offset from the peripheral's base. False:
  // no register there (the chip reports a bus error).
  virtual bool read(uint32_t offset, uint32_t &value) = 0;
  virtual bool write(uint32_t offset, uint32_t value) = 0;
  // The next moment its status can change by itself (a compare, a count
  // running out, a second, a measurement): always later than the time it
  // was last brought to.
  virtual Deadline nextEvent() const { return {}; }
  // Brings the peripheral up to date; time never goes back.
  virtual void advanceTo(const VirtualTime &time) { (void)time; }
  virtual bool irq() const { return false; }
  // Back to the state a reset leaves (the chip's rows say which resets).
  virtual void reset() {}
};

}  // namespace chip
