// Why the core stopped on its own: every case that the board would meet as
// an exception the firmware does not expect, or as a wrong bus access.
#pragma once

#include <cstdint>
#include <string>

namespace cpu {

enum class FaultKind {
  None,
  UndecodedAccess,       // peripheral address that no peripheral decodes
  WrongWidth,            // peripheral register reached with a byte or halfword access
  FlashWrite,            // store into read-only memory (flash, or flash seen at address 0)
  DataAbort,             // load or store outside every memory and the peripheral space
  PrefetchAbort,         // instruction fetch outside memory
  UndefinedInstruction,  // includes ARMv5 instructions (BLX, CLZ) that the ARM7TDMI lacks
  SoftwareInterrupt,     // SWI
  Emulator,              // the emulator refused to go on for another reason
  FlashTiming,           // flash read at a master clock that needs more wait states than FMR sets
  UnalignedAccess,       // an access whose result the ARM7TDMI leaves undefined (unaligned halfword)
  UnpoweredAccess,       // a register of a peripheral whose supply is off (the RTC before SUPC MR bit 18)
};

const char *faultName(FaultKind kind);

struct CoreFault {
  FaultKind kind = FaultKind::None;
  uint32_t pc = 0;        // the instruction that faulted
  uint32_t address = 0;   // the data address, for access faults
  unsigned width = 0;     // of the access, in bytes
  bool write = false;
  std::string detail;     // what the emulator said (FaultKind::Emulator), or what was wrong
  bool operator==(const CoreFault &) const = default;
};

}  // namespace cpu
