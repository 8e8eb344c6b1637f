// Watches the core's instructions for coverage and profiles: how often each
// address ran, which way each conditional branch went, how often each
// function was entered and, for a profile, the cycles of each address and
// the calls between functions with what they cost inclusive.
//
// Counts are kept by the address an instruction ran at (cheap to index on
// every instruction); the reports fold them onto the addresses the image
// was linked at (CodeMap::linkedAddress).
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "arm7_core.h"
#include "code_map.h"

namespace board {

struct CallCost {
  uint64_t count = 0;
  uint64_t instructions = 0;  // inclusive, of the finished calls
  uint64_t cycles = 0;
};

// Counts by linked address, summed over every place the code ran at.
struct ExecutionCounts {
  std::map<uint32_t, uint64_t> instructions;
  std::map<uint32_t, uint64_t> cycles;  // profile only
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> branches;  // taken, not taken
  std::vector<uint64_t> functionEntries;                       // by CodeMap::functions() index
  // Calls by (linked call site, callee function index).
  std::map<std::pair<uint32_t, int>, CallCost> calls;
  uint64_t totalInstructions = 0;
  uint64_t totalCycles = 0;
};

class ExecutionRecorder {
 public:
  // profile: also cycles and calls (dearer per instruction).
  ExecutionRecorder(const CodeMap &map, cpu::Arm7Core &core, bool profile);
  ~ExecutionRecorder();
  ExecutionRecorder(const ExecutionRecorder &) = delete;
  ExecutionRecorder &operator=(const ExecutionRecorder &) = delete;

  // The counts so far; calls still open count up to now.
  ExecutionCounts counts() const;

 private:
  struct Frame {
    uint32_t returnPc;  // where the call (or the interrupted code) goes on
    int callee;         // function index, -1 for an interrupt's frame
    uint32_t callSite;  // executed address of the call
    uint64_t instructionsAtEntry, cyclesAtEntry;
    uint64_t hiddenInstructions, hiddenCycles;  // interrupts' time at its depth, at entry
    unsigned depth;     // interrupts' frames below it
    bool recorded;      // an edge of the call graph (not an interrupt's root)
  };
  struct Hidden {  // time of finished interrupts, by the depth they interrupted
    uint64_t instructions = 0, cycles = 0;
  };

  void onInstruction(uint32_t pc, uint32_t size);
  size_t slotOf(uint32_t pc);
  void resolveBranch(uint32_t pc);
  void flowChanged(uint32_t pc, size_t slot);
  void push(uint32_t returnPc, int callee, uint32_t callSite, bool recorded);
  void popTo(size_t index);
  static void closeFrame(const Frame &frame, uint64_t instructions, uint64_t cycles, std::vector<Hidden> *hidden,
                         unsigned *depth, std::unordered_map<uint64_t, CallCost> *calls);

  const CodeMap &m_map;
  cpu::Arm7Core &m_core;
  bool m_profile;

  // Per slot: one slot for each halfword of the places code runs at.
  std::vector<uint32_t> m_slotAddress;  // executed address of each slot
  std::vector<uint64_t> m_count;
  std::vector<uint64_t> m_cycles;
  std::vector<uint64_t> m_taken, m_notTaken;
  std::vector<int32_t> m_function;     // function index of the linked address, -1 outside
  std::vector<uint8_t> m_flags;        // kBranch, kEntry
  std::unordered_map<uint32_t, size_t> m_otherSlots;

  uint32_t m_next = UINT32_MAX;  // address of the instruction after the last one
  uint32_t m_lastPc = 0;
  size_t m_lastSlot = SIZE_MAX;
  size_t m_pendingBranch = SIZE_MAX;
  uint64_t m_interruptsSeen = 0;
  uint64_t m_instructions = 0, m_cyclesTotal = 0;
  int m_vectorFunction = -1;
  std::vector<Frame> m_stack;
  std::vector<Hidden> m_hidden;
  unsigned m_interruptDepth = 0;
  std::vector<uint64_t> m_entries;
  std::unordered_map<uint64_t, CallCost> m_calls;  // key: call-site slot << 32 | callee
};

}  // namespace board
