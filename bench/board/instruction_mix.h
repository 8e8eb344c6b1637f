// The ARM7TDMI's own cycle counts applied to the instructions a run
// executes: the check on the board's flat cycles-per-instruction figure.
#pragma once

#include <cstdint>
#include <string>

#include "arm7_core.h"

class InstructionMix {
 public:
  // Observes every instruction the core runs from now on.
  void attach(cpu::Arm7Core &core);
  double cyclesPerInstruction() const;
  std::string summary() const;
  // Single loads and stores (LDR, STR and their byte and halfword forms),
  // and load/store multiples, as many instructions as ran.
  uint64_t loads() const { return m_count[Load]; }
  uint64_t stores() const { return m_count[Store]; }
  uint64_t multiples() const { return m_count[Multiple]; }

 private:
  enum Class { DataOp, Load, Store, Multiple, Branch, BranchLink, Other, kClasses };
  void observe(uint32_t pc, uint32_t size);
  void account(uint32_t pc, uint32_t size, bool taken);
  unsigned thumbCycles(uint16_t op, bool taken, Class *what) const;
  unsigned armCycles(uint32_t op, bool taken, Class *what) const;

  cpu::Arm7Core *m_core = nullptr;
  bool m_havePrevious = false;
  uint32_t m_previousPc = 0, m_previousSize = 0;
  uint64_t m_instructions = 0, m_cycles = 0;
  uint64_t m_count[kClasses] = {};
};
