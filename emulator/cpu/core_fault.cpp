/*
 * Turns a fault kind into a short fixed English text for messages; the strings are literals, so a
 * caller may keep the pointer and must not free it.
 */
#include "core_fault.h"

namespace cpu {

const char *faultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::None: return "no fault";
    case FaultKind::UndecodedAccess: return "undecoded peripheral access";
    case FaultKind::WrongWidth: return "peripheral access of the wrong width";
    case FaultKind::FlashWrite: return "write to flash";
    case FaultKind::DataAbort: return "data abort (access outside memory)";
    case FaultKind::PrefetchAbort: return "prefetch abort (instruction fetch outside memory)";
    case FaultKind::UndefinedInstruction: return "undefined instruction";
    case FaultKind::SoftwareInterrupt: return "software interrupt (SWI)";
    case FaultKind::FlashTiming: return "flash read with too few wait states";
    case FaultKind::UnalignedAccess: return "unaligned access";
    case FaultKind::UnpoweredAccess: return "access to an unpowered peripheral";
    case FaultKind::Emulator: return "emulator error";
  }
  // Reached only by a value that matches no enumerator: the switch has no default, which lets a
  // compiler that checks enum switches point out a kind added without a text.
  return "unknown fault";
}

}  // namespace cpu
