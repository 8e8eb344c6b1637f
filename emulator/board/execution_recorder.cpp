#include "execution_recorder.h"

#include "chip.h"

namespace board {

namespace {

constexpr uint8_t kBranch = 1, kEntry = 2;
constexpr size_t kMaxDepth = 4096;  // deeper than any stack the board has room for

// Fixed windows of slots for where code runs: address 0 (flash or RAM seen
// there), flash, SRAM. Code anywhere else gets slots as it shows up.
constexpr size_t kLowSlots = chip::kFlashSize / 2, kFlashSlots = chip::kFlashSize / 2, kSramSlots = chip::kSramSize / 2;
constexpr size_t kFlashFirst = kLowSlots, kSramFirst = kFlashFirst + kFlashSlots, kFixedSlots = kSramFirst + kSramSlots;

uint32_t windowAddress(size_t slot) {
  if (slot < kFlashFirst) return static_cast<uint32_t>(slot * 2);
  if (slot < kSramFirst) return chip::kFlashBase + static_cast<uint32_t>((slot - kFlashFirst) * 2);
  return chip::kSramBase + static_cast<uint32_t>((slot - kSramFirst) * 2);
}

}  // namespace

ExecutionRecorder::ExecutionRecorder(const CodeMap &map, cpu::Arm7Core &core, bool profile)
    : m_map(map), m_core(core), m_profile(profile) {
  m_slotAddress.resize(kFixedSlots);
  m_count.assign(kFixedSlots, 0);
  m_taken.assign(kFixedSlots, 0);
  m_notTaken.assign(kFixedSlots, 0);
  m_function.assign(kFixedSlots, -1);
  m_flags.assign(kFixedSlots, 0);
  if (m_profile) m_cycles.assign(kFixedSlots, 0);
  for (size_t slot = 0; slot < kFixedSlots; ++slot) {
    const uint32_t address = windowAddress(slot);
    const uint32_t linked = m_map.linkedAddress(address);
    m_slotAddress[slot] = address;
    m_function[slot] = m_map.functionAt(linked);
    if (m_map.isConditionalBranch(linked)) m_flags[slot] |= kBranch;
    if (m_function[slot] >= 0 && m_map.functions()[static_cast<size_t>(m_function[slot])].begin == linked) {
      m_flags[slot] |= kEntry;
    }
  }
  m_entries.assign(m_map.functions().size(), 0);
  m_vectorFunction = m_map.vectorFunction();
  m_interruptsSeen = m_core.interruptsTaken();
  m_core.setInstructionObserver([this](uint32_t pc, uint32_t size) { onInstruction(pc, size); });
}

ExecutionRecorder::~ExecutionRecorder() { m_core.setInstructionObserver({}); }

size_t ExecutionRecorder::slotOf(uint32_t pc) {
  if (pc - chip::kFlashBase < chip::kFlashSize) return kFlashFirst + (pc - chip::kFlashBase) / 2;
  if (pc < chip::kFlashSize) return pc / 2;
  if (pc - chip::kSramBase < chip::kSramSize) return kSramFirst + (pc - chip::kSramBase) / 2;
  const auto found = m_otherSlots.find(pc);
  if (found != m_otherSlots.end()) return found->second;
  const size_t slot = m_count.size();
  const uint32_t linked = m_map.linkedAddress(pc);
  m_slotAddress.push_back(pc);
  m_count.push_back(0);
  m_taken.push_back(0);
  m_notTaken.push_back(0);
  m_function.push_back(m_map.functionAt(linked));
  const int f = m_function.back();
  m_flags.push_back(static_cast<uint8_t>((m_map.isConditionalBranch(linked) ? kBranch : 0) |
                                         (f >= 0 && m_map.functions()[static_cast<size_t>(f)].begin == linked ? kEntry : 0)));
  if (m_profile) m_cycles.push_back(0);
  m_otherSlots.emplace(pc, slot);
  return slot;
}

void ExecutionRecorder::onInstruction(uint32_t pc, uint32_t size) {
  const size_t slot = slotOf(pc);
  if (m_pendingBranch != SIZE_MAX) resolveBranch(pc);
  if (pc != m_next) flowChanged(pc, slot);
  ++m_count[slot];
  ++m_instructions;
  if (m_profile) {
    const uint32_t cycles = m_core.fetchCycles(pc);
    m_cycles[slot] += cycles;
    m_cyclesTotal += cycles;
  }
  m_pendingBranch = (m_flags[slot] & kBranch) != 0 ? slot : SIZE_MAX;
  m_lastPc = pc;
  m_lastSlot = slot;
  m_next = pc + size;
}

// The branch before pc went on at pc, unless an interrupt came between:
// then it went on where the interrupt returns to (the IRQ or FIQ mode's LR
// holds that address + 4 from ARM and from Thumb state alike).
void ExecutionRecorder::resolveBranch(uint32_t pc) {
  if (pc == 0) {  // a reset came between: the branch's way is not known
    m_pendingBranch = SIZE_MAX;
    return;
  }
  uint32_t continued = pc;
  if (m_core.interruptsTaken() > m_interruptsSeen) continued = m_core.registers().r[14] - 4;
  ++(continued == m_next ? m_notTaken : m_taken)[m_pendingBranch];
  m_pendingBranch = SIZE_MAX;
}

void ExecutionRecorder::flowChanged(uint32_t pc, size_t slot) {
  // A board put back to an earlier state (a snapshot) counts fewer
  // interrupts than before: that is no interrupt.
  const uint64_t interrupts = m_core.interruptsTaken();
  const bool interrupt = interrupts > m_interruptsSeen;
  m_interruptsSeen = interrupts;
  const int callee = m_function[slot];
  const bool entered = (m_flags[slot] & kEntry) != 0 && (m_lastSlot == SIZE_MAX || m_function[m_lastSlot] != callee);
  if (entered) ++m_entries[static_cast<size_t>(callee)];
  if (!m_profile) return;
  if (pc == 0) {  // a reset (or a board put back to one): whatever was running is gone
    popTo(0);
    return;
  }
  if (interrupt) {
    if (m_stack.size() < kMaxDepth) push(m_core.registers().r[14] - 4, -1, 0, false);
    return;
  }
  for (size_t i = m_stack.size(); i-- > 0;) {
    if (m_stack[i].returnPc == pc) {
      popTo(i);
      return;
    }
  }
  if (!entered || m_lastSlot == SIZE_MAX || m_stack.size() >= kMaxDepth) return;
  // What the exception vectors jump to is a root of its own, not their callee.
  const bool recorded = m_function[m_lastSlot] != m_vectorFunction || m_vectorFunction < 0;
  push(m_next, callee, m_slotAddress[m_lastSlot], recorded);
  if (recorded) ++m_calls[uint64_t{m_slotAddress[m_lastSlot]} << 32 | static_cast<uint32_t>(callee)].count;
}

void ExecutionRecorder::push(uint32_t returnPc, int callee, uint32_t callSite, bool recorded) {
  const unsigned depth = m_interruptDepth;
  if (m_hidden.size() <= depth) m_hidden.resize(depth + 1);
  m_stack.push_back(Frame{returnPc, callee, callSite, m_instructions, m_cyclesTotal, m_hidden[depth].instructions,
                          m_hidden[depth].cycles, depth, recorded});
  if (callee < 0) ++m_interruptDepth;
}

// Closes the frames above index, innermost first, so that an interrupt's
// time is known before the frames it interrupted are closed.
void ExecutionRecorder::popTo(size_t index) {
  while (m_stack.size() > index) {
    closeFrame(m_stack.back(), m_instructions, m_cyclesTotal, &m_hidden, &m_interruptDepth, &m_calls);
    m_stack.pop_back();
  }
}

// An interrupt's frame adds its time to what the frames below it leave out
// (an interrupt is a root of its own, not part of what it interrupted); a
// call's frame adds its cost less that.
void ExecutionRecorder::closeFrame(const Frame &frame, uint64_t instructions, uint64_t cycles,
                                   std::vector<Hidden> *hidden, unsigned *depth,
                                   std::unordered_map<uint64_t, CallCost> *calls) {
  if (frame.callee < 0) {
    if (*depth > 0) --*depth;
    (*hidden)[frame.depth].instructions += instructions - frame.instructionsAtEntry;
    (*hidden)[frame.depth].cycles += cycles - frame.cyclesAtEntry;
    return;
  }
  if (!frame.recorded) return;
  CallCost &cost = (*calls)[uint64_t{frame.callSite} << 32 | static_cast<uint32_t>(frame.callee)];
  cost.instructions += instructions - frame.instructionsAtEntry - ((*hidden)[frame.depth].instructions - frame.hiddenInstructions);
  cost.cycles += cycles - frame.cyclesAtEntry - ((*hidden)[frame.depth].cycles - frame.hiddenCycles);
}

ExecutionCounts ExecutionRecorder::counts() const {
  ExecutionCounts out;
  for (size_t slot = 0; slot < m_count.size(); ++slot) {
    if (m_count[slot] == 0) continue;
    const uint32_t linked = m_map.linkedAddress(m_slotAddress[slot]);
    out.instructions[linked] += m_count[slot];
    if (m_profile) out.cycles[linked] += m_cycles[slot];
    if ((m_flags[slot] & kBranch) != 0) {
      auto &b = out.branches[linked];
      b.first += m_taken[slot];
      b.second += m_notTaken[slot];
    }
  }
  out.functionEntries = m_entries;
  // The calls still open count up to now, as if they all returned here.
  std::unordered_map<uint64_t, CallCost> calls = m_calls;
  std::vector<Hidden> hidden = m_hidden;
  unsigned depth = m_interruptDepth;
  for (size_t i = m_stack.size(); i-- > 0;) closeFrame(m_stack[i], m_instructions, m_cyclesTotal, &hidden, &depth, &calls);
  for (const auto &[key, cost] : calls) {
    CallCost &c = out.calls[{m_map.linkedAddress(static_cast<uint32_t>(key >> 32)), static_cast<int>(key & 0xFFFFFFFF)}];
    c.count += cost.count;
    c.instructions += cost.instructions;
    c.cycles += cost.cycles;
  }
  out.totalInstructions = m_instructions;
  out.totalCycles = m_cyclesTotal;
  return out;
}

}  // namespace board
