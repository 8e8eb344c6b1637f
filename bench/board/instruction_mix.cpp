#include "instruction_mix.h"

#include <bit>
#include <cstdio>

// Cycle counts of the ARM7TDMI, S, N and I cycles all counted as one:
// data operation 1 (3 when it writes the PC), load 3 (5 into the PC),
// store 2, LDM n+2 (n+4 with the PC), STM n+1, taken branch 3, branch not
// taken 1, BL 4 (Thumb: 1 for its first half, 3 for the second), BX 3,
// multiply 3 on average, SWI 3.

void InstructionMix::attach(cpu::Arm7Core &core) {
  m_core = &core;
  core.setInstructionObserver([this](uint32_t pc, uint32_t size) { observe(pc, size); });
}

// The previous instruction is accounted once the next one shows whether it
// branched.
void InstructionMix::observe(uint32_t pc, uint32_t size) {
  if (m_havePrevious) account(m_previousPc, m_previousSize, pc != m_previousPc + m_previousSize);
  m_havePrevious = true;
  m_previousPc = pc;
  m_previousSize = size;
}

void InstructionMix::account(uint32_t pc, uint32_t size, bool taken) {
  uint8_t bytes[4] = {};
  if (!m_core->readMemory(pc, bytes, size)) return;
  Class what = Other;
  unsigned cycles = 0;
  const auto first = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  const auto second = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
  if (size == 2) {
    cycles = thumbCycles(first, taken, &what);
  } else if ((first & 0xF800) == 0xF000 && (second & 0xF800) == 0xF800) {
    // A Thumb BL pair, run as one (an ARM word would have the condition NV).
    what = BranchLink;
    cycles = 4;
  } else {
    cycles = armCycles(static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24), taken, &what);
  }
  ++m_instructions;
  m_cycles += cycles;
  ++m_count[what];
}

unsigned InstructionMix::thumbCycles(uint16_t op, bool taken, Class *what) const {
  const unsigned top = op >> 12;
  const auto registers = static_cast<unsigned>(std::popcount(static_cast<unsigned>(op & 0xFF)));
  if ((op & 0xFF00) == 0x4700) return *what = Branch, 3;                         // BX
  if ((op & 0xFFC0) == 0x4340) return *what = DataOp, 3;                         // MUL
  if ((op & 0xFF87) == 0x4687) return *what = Branch, 3;                         // MOV PC, Rm
  if (top == 4 && (op & 0x0800)) return *what = Load, 3;                         // LDR PC-relative
  if (top == 5) return ((op >> 9) & 7) >= 3 ? (*what = Load, 3u) : (*what = Store, 2u);
  if (top >= 6 && top <= 9) return (op & 0x0800) ? (*what = Load, 3u) : (*what = Store, 2u);
  if ((op & 0xF600) == 0xB400) {                                                 // PUSH / POP
    *what = Multiple;
    const unsigned n = registers + ((op >> 8) & 1);
    if (op & 0x0800) return (op & 0x0100) ? n + 4 : n + 2;
    return n + 1;
  }
  if (top == 0xC) return *what = Multiple, (op & 0x0800) ? registers + 2 : registers + 1;
  if (top == 0xD && (op & 0x0F00) == 0x0F00) return *what = Other, 3;            // SWI
  if (top == 0xD || top == 0xE) return *what = Branch, taken ? 3u : 1u;
  if (top == 0xF) return *what = BranchLink, (op & 0x0800) ? 3u : 1u;           // BL, two halves
  return *what = DataOp, 1;
}

unsigned InstructionMix::armCycles(uint32_t op, bool taken, Class *what) const {
  const unsigned kind = (op >> 25) & 7;
  const bool load = (op >> 20) & 1;
  const bool toPc = ((op >> 12) & 0xF) == 0xF;
  if ((op & 0x0FFFFFF0) == 0x012FFF10) return *what = Branch, 3;                 // BX
  if (kind == 5) return (op >> 24) & 1 ? (*what = BranchLink, 3u) : (*what = Branch, taken ? 3u : 1u);
  if (kind == 4) {
    *what = Multiple;
    const auto n = static_cast<unsigned>(std::popcount(op & 0xFFFF));
    return load ? n + 2 + ((op >> 15) & 1) * 2 : n + 1;
  }
  if (kind == 2 || kind == 3) return load ? (*what = Load, toPc ? 5u : 3u) : (*what = Store, 2u);
  if (kind == 7) return *what = Other, 3;
  if ((op & 0x0FC000F0) == 0x00000090) return *what = DataOp, 3;                 // MUL, MLA
  return *what = DataOp, toPc && taken ? 3u : 1u;
}

double InstructionMix::cyclesPerInstruction() const {
  return m_instructions == 0 ? 0.0 : static_cast<double>(m_cycles) / static_cast<double>(m_instructions);
}

std::string InstructionMix::summary() const {
  static const char *const names[] = {"data", "load", "store", "load/store multiple", "branch", "BL", "other"};
  std::string text;
  char line[96];
  for (int c = 0; c < kClasses; ++c) {
    std::snprintf(line, sizeof line, "%s%s %.1f%%", c == 0 ? "" : ", ", names[c],
                  m_instructions == 0 ? 0.0 : 100.0 * static_cast<double>(m_count[c]) / static_cast<double>(m_instructions));
    text += line;
  }
  return text;
}
