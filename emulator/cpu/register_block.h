// Whether a straight run of ARMv4T code touches nothing but registers: no
// load or store, no exception (SWI, undefined instruction, coprocessor), no
// write of the CPSR or an SPSR. Such a block has no callback and cannot be
// stopped half-way, so the core may count it whole, once, before it runs.
#pragma once

#include <cstdint>

namespace cpu {

struct BlockShape {
  bool registersOnly = false;
  uint32_t instructions = 0;  // as Unicorn counts them: a Thumb BL pair is one
  uint32_t size = 0;          // bytes, to the end of the last instruction
  uint32_t firstSize = 0;     // of the first instruction
  uint32_t lastOffset = 0;    // of the last instruction, from the block's start
};

// The block Unicorn translates from address: up to and with the first
// instruction that writes the PC, or up to the end of the 1 KB page, as its
// translator ends a block; register-only if every instruction in it is.
// bytes: what is at address, available bytes of it. Anything this does not
// know for certain to be register-only, a block longer than maxInstructions
// or one that runs past the bytes given makes the answer false; so does a
// block that ends in a computed jump (BX, MOV PC) or may jump to its own
// second instruction.
BlockShape registerOnlyBlock(const uint8_t *bytes, uint32_t available, uint32_t address, bool thumb,
                             uint32_t maxInstructions);

}  // namespace cpu
