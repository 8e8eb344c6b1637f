#include "register_block.h"

namespace cpu {

namespace {

// One ARM instruction (ARMv4T): data processing, multiplies, branches and
// BX only. The multiply space (bits 7 and 4 set with bits 27-25 clear)
// holds the swaps and halfword transfers too; the test-and-compare opcodes
// without S are MRS, MSR and BX.
bool armRegistersOnly(uint32_t w) {
  const uint32_t cond = w >> 28;
  if (cond == 0xF) return false;  // undefined before ARMv5
  const uint32_t rd = (w >> 12) & 0xF;
  const bool s = (w >> 20) & 1;
  const uint32_t opcode = (w >> 21) & 0xF;
  const bool test = opcode >= 8 && opcode <= 11;
  switch ((w >> 25) & 7) {
    case 0: {
      if ((w & 0x90) == 0x90) {
        const bool multiply = (w & 0x0FC000F0) == 0x00000090;      // MUL, MLA
        const bool longMultiply = (w & 0x0F8000F0) == 0x00800090;  // UMULL, UMLAL, SMULL, SMLAL
        if (!multiply && !longMultiply) return false;
        // No register may be the PC (unpredictable).
        return ((w >> 16) & 0xF) != 15 && rd != 15 && ((w >> 8) & 0xF) != 15 && (w & 0xF) != 15;
      }
      if (test && !s) return (w & 0x0FFFFFF0) == 0x012FFF10;  // BX only
      return !(s && rd == 15 && !test);                       // S with the PC: CPSR = SPSR
    }
    case 1:
      if (test && !s) return false;  // MSR with an immediate, or undefined
      return !(s && rd == 15 && !test);
    case 5: return true;  // B, BL
    default: return false;  // loads, stores, LDM/STM, coprocessor, SWI, undefined
  }
}

// One Thumb instruction (a BL pair is handled by the caller).
bool thumbRegistersOnly(uint32_t h) {
  switch (h >> 11) {
    case 0x00: case 0x01: case 0x02: case 0x03:  // shift by immediate, add/subtract
    case 0x04: case 0x05: case 0x06: case 0x07:  // move/compare/add/subtract immediate
      return true;
    case 0x08:
      if ((h & 0xFC00) == 0x4000) return true;  // ALU operations
      if ((h & 0xFC00) == 0x4400) return (h & 0x0380) != 0x0380;  // high registers, BX; not BLX (ARMv5)
      return false;
    case 0x14: case 0x15: return true;                // ADD Rd, PC or SP, #imm
    case 0x16: return (h & 0xFF00) == 0xB000;         // ADD/SUB SP, #imm; not PUSH
    case 0x1A: case 0x1B: return ((h >> 8) & 0xF) < 14;  // B<cond>; not undefined or SWI
    case 0x1C: return true;                           // B
    default: return false;  // loads, stores, PUSH/POP, LDMIA/STMIA, BLX, lone BL halves
  }
}

}  // namespace

BlockShape registerOnlyBlock(const uint8_t *bytes, uint32_t available, uint32_t address, bool thumb,
                             uint32_t maxInstructions) {
  constexpr uint32_t kPage = 1024;  // the translator's page for an ARMv4T core
  BlockShape shape;
  uint32_t offset = 0;
  while (shape.instructions < maxInstructions) {
    uint32_t width = thumb ? 2 : 4;
    if (offset + width > available) return BlockShape{};
    bool writesPc = false;
    bool indirect = false;
    uint32_t target = 0;
    const uint32_t at = address + offset;
    if (!thumb) {
      const uint32_t w = uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
                         uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
      if (!armRegistersOnly(w)) return BlockShape{};
      const uint32_t opcode = (w >> 21) & 0xF;
      if (((w >> 25) & 7) == 5) {
        writesPc = true;
        target = at + 8 + (static_cast<uint32_t>(static_cast<int32_t>(w << 8) >> 8) << 2);
      } else {
        indirect = (w & 0x0FFFFFF0) == 0x012FFF10 ||
                   (((w >> 12) & 0xF) == 15 && ((w >> 26) & 3) == 0 && !(opcode >= 8 && opcode <= 11));
        writesPc = indirect;
      }
    } else {
      const uint32_t h = uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8;
      if ((h >> 11) == 0x1E) {  // BL prefix: one instruction with the suffix after it, in the same page
        if (offset + 4 > available || (address + offset) % kPage == kPage - 2) return BlockShape{};
        const uint32_t next = uint32_t{bytes[offset + 2]} | uint32_t{bytes[offset + 3]} << 8;
        if ((next >> 11) != 0x1F) return BlockShape{};
        width = 4;
        writesPc = true;
        const uint32_t high = static_cast<uint32_t>(static_cast<int32_t>((h & 0x7FF) << 21) >> 9);
        target = at + 4 + high + ((next & 0x7FF) << 1);
      } else {
        if (!thumbRegistersOnly(h)) return BlockShape{};
        const bool highOp = (h & 0xFC00) == 0x4400;
        if ((h >> 12) == 0xD) {
          writesPc = true;
          target = at + 4 + (static_cast<uint32_t>(static_cast<int32_t>((h & 0xFF) << 24) >> 24) << 1);
        } else if ((h >> 11) == 0x1C) {
          writesPc = true;
          target = at + 4 + (static_cast<uint32_t>(static_cast<int32_t>((h & 0x7FF) << 21) >> 21) << 1);
        } else {
          indirect = (highOp && ((h >> 8) & 3) == 3) ||                      // BX
                     (highOp && ((h >> 8) & 3) != 1 && (h & 0x87) == 0x87);  // ADD/MOV to the PC
          writesPc = indirect;
        }
      }
    }
    if (shape.instructions == 0) shape.firstSize = width;
    shape.lastOffset = offset;
    ++shape.instructions;
    offset += width;
    shape.size = offset;
    if (writesPc || (address + offset) % kPage == 0) {
      // The core counts the block's rest at the next instruction the hook
      // sees, known by not being the second of the block: a block that may
      // go on to its own second instruction is not one (nor one whose exit
      // is computed: BX, MOV PC and the like).
      const uint32_t second = address + shape.firstSize;
      shape.registersOnly = !indirect && !(writesPc && target == second) && address + shape.size != second;
      return shape;
    }
  }
  return BlockShape{};
}

}  // namespace cpu
