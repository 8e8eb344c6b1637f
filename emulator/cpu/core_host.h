// What the core needs from the board it sits on: the peripheral bus and a
// clock that follows the core's cycles. The core knows no addresses of its
// own; memory is whatever the board maps with Arm7Core::mapMemory.
#pragma once

#include <cstdint>

namespace cpu {

class CoreHost {
 public:
  virtual ~CoreHost() = default;
  // An access to the peripheral space (everything the board declared with
  // Arm7Core::mapPeripherals), by address and width in bytes. A bad access
  // is reported back through Arm7Core::raiseFault.
  virtual uint32_t peripheralRead(uint32_t address, unsigned width) = 0;
  virtual void peripheralWrite(uint32_t address, uint32_t value, unsigned width) = 0;
  // The core's cycle count reached the limit given to setCycleLimit. The
  // host moves its clock on and sets the next limit (or asks the core to stop).
  virtual void onCycleLimit() = 0;
};

}  // namespace cpu
