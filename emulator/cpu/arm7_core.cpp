#include "arm7_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

namespace cpu {

namespace {

// uc_emu_start runs until this address; the core never fetches from it (it
// lies in the system controller's register space).
constexpr uint64_t kNeverReached = 0xFFFFFFFE;

const char *errorText(uc_err error) { return uc_strerror(error); }

constexpr uint32_t kMaxWholeInstructions = 32;
// The code hook's first range, by which its bounds are found in Unicorn's
// record of it; no code lies there.
constexpr uint64_t kMarkBegin = 0xFFFFFFF05AFEC0DEull, kMarkEnd = 0xFFFFFFF1C0DE5AFEull;
// FPEXC.EN is part of the state Unicorn keys its translations by and changes
// nothing else on a core without VFP: with it set the core runs a second set
// of translations, every instruction through the hook.
constexpr uint32_t kFpexcEnable = 1u << 30;

}  // namespace

struct CoreCallbacks {
  // Before every instruction. The common cases (no debugger, no observer,
  // nothing due: the next instruction in line, or another turn of a loop
  // counted whole) only count; everything else is out of line, so that the
  // hot paths save no registers.
  static void code(uc_engine *, uint64_t address, uint32_t size, void *user) {
    auto &c = *static_cast<Arm7Core *>(user);
    const auto pc = static_cast<uint32_t>(address);
    if (c.m_closerLook || c.m_cycles >= c.m_attentionAt) {
      codeAttention(c, pc, size);
      return;
    }
    countPlain(c, pc, size);
  }

  static void countPlain(Arm7Core &c, uint32_t pc, uint32_t size) {
    if (pc == c.m_nextPc) {
      c.m_pc = pc;
      ++c.m_instructions;
      c.m_cycles += c.m_fetchCost[pc >> 20];
      c.m_nextPc = pc + size;
      return;
    }
    codeJumped(c, pc, size);
  }

  // Within a block's length of the limit, where the attention comes from
  // the blocks counted whole alone: the limit is not reached, nothing else
  // waits, and none starts at pc. The closer look would only count.
  static bool onlyGuarded(const Arm7Core &c, uint32_t pc) {
    return c.m_cycles < c.m_guardedUntil && c.m_wholeTags[Arm7Core::slotIndex(pc)] != (pc | 1u);
  }

  // An instruction that does not follow the one before, with nothing due.
  [[gnu::noinline]] static void codeJumped(Arm7Core &c, uint32_t pc, uint32_t size) {
    const uint32_t first = c.m_pc;
    const bool finished = c.finishWholeBlock();
    if (c.m_cycles >= c.m_attentionAt && !onlyGuarded(c, pc)) {  // the block's rest brought the limit near
      codeCloser(c, pc, size);
      return;
    }
    if (finished && pc == first) c.armSelfLoop(pc);
    if (c.warmBlock(pc, c.m_nextPc) && c.m_stoppedBefore) return;
    count(c, pc, size, c.m_fetchCost[pc >> 20]);
  }

  static void count(Arm7Core &c, uint32_t pc, uint32_t size, uint32_t cost) {
    c.m_pc = pc;
    ++c.m_instructions;
    c.m_cycles += cost;
    if (pc != c.m_nextPc) {
      c.m_branches[c.m_branchCount % Arm7Core::kBranchHistory] = pc;
      ++c.m_branchCount;
    }
    c.m_nextPc = pc + size;
  }

  // Where the hook looks closer. A loop counted by its turns comes first,
  // on a path that saves no registers.
  [[gnu::noinline]] static void codeAttention(Arm7Core &c, uint32_t pc, uint32_t size) {
    Arm7Core::SelfLoop &loop = c.m_selfLoop;
    if (loop.pc != Arm7Core::kNoLoop) {
      // The hook saw nothing since the loop's last start but this start:
      // another turn ran, its rest in the translation without the hook.
      if (pc == loop.pc && loop.turns < loop.turnLimit) {
        ++loop.turns;
        return;
      }
      endLoopBefore(c, pc, size);
      return;
    }
    if (!c.m_closerLook && onlyGuarded(c, pc)) {
      countPlain(c, pc, size);
      return;
    }
    codeCloser(c, pc, size);
  }

  // The loop's turns counted, the hook looks at pc as at any other.
  [[gnu::noinline]] static void endLoopBefore(Arm7Core &c, uint32_t pc, uint32_t size) {
    c.endSelfLoop();
    code(nullptr, pc, size, &c);
  }

  [[gnu::noinline]] static void codeCloser(Arm7Core &c, uint32_t pc, uint32_t size) {
    if (c.m_quietUntil != UINT64_MAX) {
      // A block the host stopped inside, run again up to where the stop comes.
      if (c.m_instructions < c.m_quietUntil) {
        count(c, pc, size, c.m_fetchCost[pc >> 20]);
        return;
      }
      c.m_quietUntil = UINT64_MAX;
      c.updateCloserLook();
      c.stopBefore(pc);
      return;
    }
    if (pc != c.m_nextPc) {
      c.jumpedTo(pc);
      if (c.m_stoppedBefore) return;
    }
    const bool closer = c.m_closerLook;
    if (closer) {
      if (c.m_alignedStore.pending) c.finishAlignedStore();
      if ((c.m_singleStep || !c.m_breakpoints.empty() || c.m_stopAt != UINT64_MAX) && c.debugStopBefore(pc)) {
        c.stopBefore(pc);
        return;
      }
    }
    if (c.m_cycles >= c.m_attentionAt && c.needsStop()) {
      c.stopBefore(pc);  // the instruction at address is not executed
      return;
    }
    if (c.m_wholeCount != 0 && !c.m_exactCode && !c.enterWholeBlock(pc)) return;
    const uint32_t cost = c.m_fetchCost[pc >> 20];
    if (closer) c.m_uncount = Arm7Core::Uncount{c.m_nextPc, c.m_branchCount, cost};
    count(c, pc, size, cost);
    if (closer) {
      c.m_resumeArmed = false;
      if (c.m_observer) c.m_observer(pc, size);
      c.updateCloserLook();
    }
  }

  // Called before the access. Stopping here leaves the instruction's
  // registers as they were; a store has already reached memory by the
  // time the run returns, so the bytes it replaces are kept to be put back.
  static void watch(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t, void *user) {
    auto &w = *static_cast<Arm7Core::Watch *>(user);
    Arm7Core &c = *w.core;
    const uint64_t begin = std::max<uint64_t>(address, w.address);
    const uint64_t end = std::min<uint64_t>(address + static_cast<uint64_t>(size), uint64_t{w.address} + w.length);
    if (begin >= end) return;  // the hook's range starts early to catch accesses that reach in from below
    const bool write = type == UC_MEM_WRITE;
    if (write) {
      c.m_watchUndo.push_back({static_cast<uint32_t>(address), std::vector<uint8_t>(static_cast<size_t>(size))});
      uc_mem_read(uc, address, c.m_watchUndo.back().second.data(), static_cast<size_t>(size));
    }
    if (c.m_debugStop.kind == DebugStop::None) {
      c.m_debugStop = DebugStop{DebugStop::Watch, static_cast<uint32_t>(begin), write};
      // The instruction is not done: it is run (and counted) when the
      // debugger steps over it, so a position stays the same however often
      // a watchpoint stops the core.
      --c.m_instructions;
      c.m_cycles -= c.m_uncount.cycles;
      c.m_nextPc = c.m_uncount.nextPc;
      c.m_branchCount = c.m_uncount.branchCount;
    }
    uc_emu_stop(uc);
  }

  // Unaligned accesses as the ARM7TDMI makes them (Unicorn's core reads and
  // writes the unaligned bytes, as later cores do). Before a word load the
  // bytes it will read are replaced by what the ARM7TDMI loads (the aligned
  // word, rotated for LDR, as it is for LDM) and put back after it; a word
  // store is moved to the aligned word once it has landed. An unaligned
  // halfword access, whose result the ARM7TDMI leaves unpredictable, stops
  // the run with a fault naming it.
  // Most accesses are aligned with no store to finish: those return at once.
  static bool plainAccess(const Arm7Core &c, uint64_t address, int size) {
    return !c.m_alignedStore.pending && (size < 2 || (address & static_cast<uint64_t>(size - 1)) == 0);
  }

  static void alignRead(uc_engine *uc, uc_mem_type, uint64_t address, int size, int64_t, void *user) {
    auto &c = *static_cast<Arm7Core *>(user);
    if (!plainAccess(c, address, size)) alignCloser(uc, c, address, size, false, 0);
  }

  [[gnu::noinline]] static void alignCloser(uc_engine *uc, Arm7Core &c, uint64_t address, int size, bool write,
                                            int64_t value) {
    if (c.m_alignedStore.pending) c.finishAlignedStore();
    if (size < 2 || (address & static_cast<uint64_t>(size - 1)) == 0) return;
    c.unalignedAccess(uc, static_cast<uint32_t>(address), static_cast<unsigned>(size), write,
                      static_cast<uint32_t>(value));
  }

  static void alignReadAfter(uc_engine *, uc_mem_type, uint64_t address, int, int64_t, void *user) {
    auto &c = *static_cast<Arm7Core *>(user);
    if (!c.m_alignedLoad.pending || c.m_alignedLoad.address != address) return;
    c.putBytes(c.m_alignedLoad.address, c.m_alignedLoad.saved);
    c.m_alignedLoad.pending = false;
  }

  static void alignWrite(uc_engine *uc, uc_mem_type, uint64_t address, int size, int64_t value, void *user) {
    auto &c = *static_cast<Arm7Core *>(user);
    if (!plainAccess(c, address, size)) alignCloser(uc, c, address, size, true, value);
  }

  static bool invalidMemory(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *user) {
    auto &c = *static_cast<Arm7Core *>(user);
    const auto at = static_cast<uint32_t>(address);
    if (type == UC_MEM_WRITE_PROT && c.m_switched.writable && at >= c.m_switched.base &&
        at - c.m_switched.base < c.m_switched.size) {
      // The memory shown there takes stores: Unicorn goes on with this one
      // (a part beyond the range faults there as it would have).
      return true;
    }
    c.endSelfLoop();  // a fetch from a loop's exit comes before any hook call
    switch (type) {
      case UC_MEM_FETCH_UNMAPPED:
      case UC_MEM_FETCH_PROT: c.setFault(FaultKind::PrefetchAbort, at, at, static_cast<unsigned>(size), false); break;
      case UC_MEM_WRITE_PROT: c.setFault(FaultKind::FlashWrite, c.m_pc, at, static_cast<unsigned>(size), true); break;
      case UC_MEM_WRITE_UNMAPPED: c.setFault(FaultKind::DataAbort, c.m_pc, at, static_cast<unsigned>(size), true); break;
      default: c.setFault(FaultKind::DataAbort, c.m_pc, at, static_cast<unsigned>(size), false); break;
    }
    return false;
  }

  // Unicorn's ARM exception numbers (QEMU's EXCP_*).
  static void interrupt(uc_engine *uc, uint32_t number, void *user) {
    auto &c = *static_cast<Arm7Core *>(user);
    c.endSelfLoop();
    FaultKind kind = FaultKind::Emulator;
    switch (number) {
      case 1: kind = FaultKind::UndefinedInstruction; break;
      case 2: kind = FaultKind::SoftwareInterrupt; break;
      case 3: kind = FaultKind::PrefetchAbort; break;
      case 4: kind = FaultKind::DataAbort; break;
      case 7: kind = FaultKind::UndefinedInstruction; break;  // BKPT: ARMv5, undefined here
      default: break;
    }
    c.setFault(kind, c.m_pc, 0, 0, false);
    if (kind == FaultKind::Emulator) c.m_fault.detail = "CPU exception " + std::to_string(number);
    uc_emu_stop(uc);
  }

  static uint64_t peripheralRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
    auto *region = static_cast<Arm7Core::PeripheralRegion *>(user);
    return region->core->m_host.peripheralRead(region->base + static_cast<uint32_t>(offset), size);
  }

  static void peripheralWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
    auto *region = static_cast<Arm7Core::PeripheralRegion *>(user);
    region->core->m_host.peripheralWrite(region->base + static_cast<uint32_t>(offset), static_cast<uint32_t>(value),
                                         size);
  }
};

const char *modeName(uint32_t cpsr) {
  switch (cpsr & kCpsrMode) {
    case 0x10: return "user";
    case kModeFiq: return "FIQ";
    case kModeIrq: return "IRQ";
    case kModeSupervisor: return "supervisor";
    case 0x17: return "abort";
    case 0x1B: return "undefined";
    case 0x1F: return "system";
    default: return "invalid";
  }
}

Arm7Core::Arm7Core(CoreHost &host) : m_host(host) {
  uc_open(UC_ARCH_ARM, UC_MODE_ARM, &m_uc);
  uc_ctl_set_cpu_model(m_uc, UC_CPU_ARM_TI925T);
  uc_hook hook = 0;
  uc_hook_add(m_uc, &m_codeHook, UC_HOOK_CODE, reinterpret_cast<void *>(&CoreCallbacks::code), this, kMarkBegin,
              kMarkEnd);
  m_blockCounting = findCodeHookRange() && selfTest();
  setCodeHookRange(1, 0);
  uc_hook_add(m_uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&CoreCallbacks::invalidMemory), this, 1, 0);
  uc_hook_add(m_uc, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(&CoreCallbacks::interrupt), this, 1, 0);
  uc_hook_add(m_uc, &hook, UC_HOOK_MEM_READ, reinterpret_cast<void *>(&CoreCallbacks::alignRead), this, 1, 0);
  uc_hook_add(m_uc, &hook, UC_HOOK_MEM_READ_AFTER, reinterpret_cast<void *>(&CoreCallbacks::alignReadAfter), this, 1, 0);
  uc_hook_add(m_uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&CoreCallbacks::alignWrite), this, 1, 0);
  reset();
}

Arm7Core::~Arm7Core() { uc_close(m_uc); }

bool Arm7Core::mapMemory(uint32_t base, uint32_t size, uint8_t *bytes, bool writable, std::string *error) {
  const uint32_t perms = writable ? UC_PROT_ALL : (UC_PROT_READ | UC_PROT_EXEC);
  const uc_err result = uc_mem_map_ptr(m_uc, base, size, perms, bytes);
  if (result != UC_ERR_OK && error) *error = errorText(result);
  if (result == UC_ERR_OK && writable) {
    // No code translated for what was here before may run on the new memory.
    uc_ctl_remove_cache(m_uc, base, uint64_t{base} + size);
    dropWholeBlocks(base, uint64_t{base} + size, false);
    m_memories.emplace_back(base, size);
  }
  if (result == UC_ERR_OK) m_hostMemories.push_back(HostMemory{base, size, bytes});
  return result == UC_ERR_OK;
}

// Read-only memory keeps its translated code: Unicorn drops code by the
// memory behind an address, so dropping a flash alias's code would drop the
// flash's own as well (the remap at every boot would cost all of it).
void Arm7Core::unmapMemory(uint32_t base, uint32_t size) {
  // Blocks counted whole go with the memory they were translated from, while
  // it is still there to find them by.
  dropWholeBlocks(base, uint64_t{base} + size, true);
  const auto writable = std::find(m_memories.begin(), m_memories.end(), std::make_pair(base, size));
  if (writable != m_memories.end()) uc_ctl_remove_cache(m_uc, base, uint64_t{base} + size);
  if (uc_mem_unmap(m_uc, base, size) != UC_ERR_OK) return;
  if (writable != m_memories.end()) m_memories.erase(writable);
  m_hostMemories.erase(std::remove_if(m_hostMemories.begin(), m_hostMemories.end(),
                                      [&](const HostMemory &m) { return m.base == base && m.size == size; }),
                       m_hostMemories.end());
}

// Unicorn sees the range read-only, so that a switch changes nothing it
// knows of but the code translated there; a store while the host says the
// memory takes them is let through by the fault hook (invalidMemory) and
// lands in the bytes shown. The range counts as writable memory for the
// rest: its code goes at every flush, and none of it is counted whole.
bool Arm7Core::mapSwitchedMemory(uint32_t base, uint32_t size, uint8_t *bytes, std::string *error) {
  if (m_switched.size != 0) {
    if (error) *error = "a switched memory is mapped already";
    return false;
  }
  if (!mapMemory(base, size, bytes, false, error)) return false;
  uc_ctl_remove_cache(m_uc, base, uint64_t{base} + size);
  dropWholeBlocks(base, uint64_t{base} + size, false);
  m_memories.emplace_back(base, size);
  m_switched = Switched{base, size, false};
  return true;
}

// No block is counted whole there (the range is among m_memories), so only
// Unicorn's code goes.
void Arm7Core::switchedMemory(bool writable) {
  m_switched.writable = writable;
  uc_ctl_remove_cache(m_uc, m_switched.base, uint64_t{m_switched.base} + m_switched.size);
}

bool Arm7Core::mapPeripherals(uint32_t base, uint32_t size, std::string *error) {
  m_regions.push_back(std::make_unique<PeripheralRegion>(PeripheralRegion{this, base}));
  PeripheralRegion *region = m_regions.back().get();
  const uc_err result = uc_mmio_map(m_uc, base, size, &CoreCallbacks::peripheralRead, region,
                                    &CoreCallbacks::peripheralWrite, region);
  if (result != UC_ERR_OK && error) *error = errorText(result);
  return result == UC_ERR_OK;
}

void Arm7Core::setFetchCost(uint32_t base, uint32_t size, uint32_t cycles) {
  if (size == 0) return;
  const uint32_t last = (base + (size - 1)) >> 20;
  for (uint32_t area = base >> 20; area <= last && area < m_fetchCost.size(); ++area) {
    m_fetchCost[area] = static_cast<uint8_t>(std::min<uint32_t>(cycles, 255));
  }
  endSelfLoop();  // its turns cost what the old costs said
  if (!m_wholeList.empty()) updateGuard();
}

// Writable memory only, region by region: read-only memory cannot have
// changed, and Unicorn's full flush (UC_CTL_TB_FLUSH) touches its whole code
// buffer, a gigabyte, which costs seconds.
void Arm7Core::flushCode() {
  for (auto [base, size] : m_memories) {
    uc_ctl_remove_cache(m_uc, base, uint64_t{base} + size);
    dropWholeBlocks(base, uint64_t{base} + size, false);
  }
}

void Arm7Core::reset() {
  for (int id = UC_ARM_REG_R0; id <= UC_ARM_REG_R12; ++id) writeRegister(id, 0);
  writeRegister(UC_ARM_REG_CPSR, kModeSupervisor | kCpsrI | kCpsrF);
  writeRegister(UC_ARM_REG_SP, 0);
  writeRegister(UC_ARM_REG_LR, 0);
  writeRegister(UC_ARM_REG_PC, 0);
  m_nextPc = 0;
  m_pc = 0;
  flushCode();
}

RunEnd Arm7Core::run() {
  for (;;) {
    // A block the host was called inside runs up to that point first
    // (enterWholeBlock): what the host did there acts after it.
    const bool quiet = m_quietUntil != UINT64_MAX;
    if (!quiet && (m_fault.kind != FaultKind::None || m_debugStop.kind != DebugStop::None || m_stopRequested)) {
      m_keepNextPc = false;
      if (m_fault.kind != FaultKind::None) return RunEnd::Fault;
      if (m_debugStop.kind != DebugStop::None) return RunEnd::DebugStop;
      m_stopRequested = false;
      updateAttention();
      return RunEnd::Stopped;
    }
    if (!quiet && interruptDeliverable()) {
      enterInterrupt();
      m_keepNextPc = false;
    }
    prepareBlocks();
    uint32_t begin = readRegister(UC_ARM_REG_PC);
    if (readRegister(UC_ARM_REG_CPSR) & kCpsrT) begin |= 1u;  // Unicorn takes the state from bit 0
    if (!m_keepNextPc) m_nextPc = begin & ~1u;
    m_keepNextPc = false;
    m_stoppedBefore = false;
    ++m_starts;
    const uc_err result = uc_emu_start(m_uc, begin, kNeverReached, 0, 0);
    endSelfLoop();  // the host may change anything before the next run
    if (!m_stoppedBefore) finishWholeBlock();  // a block counted whole ran to its end
    undoWatchedWrite();
    if (m_alignedStore.pending) finishAlignedStore();
    if (result != UC_ERR_OK && m_fault.kind == FaultKind::None) {
      const uint32_t pc = readRegister(UC_ARM_REG_PC);
      if (result == UC_ERR_INSN_INVALID) {
        setFault(FaultKind::UndefinedInstruction, pc, 0, 0, false);
      } else if (result == UC_ERR_FETCH_UNMAPPED || result == UC_ERR_FETCH_PROT) {
        setFault(FaultKind::PrefetchAbort, pc, pc, 0, false);
      } else {
        setFault(FaultKind::Emulator, pc, 0, 0, false);
        m_fault.detail = errorText(result);
      }
    }
  }
}

void Arm7Core::requestStop() {
  m_stopRequested = true;
  updateAttention();
}

void Arm7Core::setInterruptLines(bool irq, bool fiq) {
  m_irq = irq;
  m_fiq = fiq;
  updateAttention();
}

void Arm7Core::setCycleLimit(uint64_t cycles) {
  m_cycleLimit = cycles;
  updateAttention();
}

void Arm7Core::raiseFault(FaultKind kind, uint32_t address, unsigned width, bool write, std::string detail) {
  if (m_fault.kind != FaultKind::None) return;
  setFault(kind, m_pc, address, width, write);
  m_fault.detail = std::move(detail);
}

void Arm7Core::setFault(FaultKind kind, uint32_t pc, uint32_t address, unsigned width, bool write) {
  if (m_fault.kind != FaultKind::None) return;  // the first fault is the one to report
  m_fault = CoreFault{kind, pc, address, width, write, {}};
  updateAttention();
}

// A line that is up keeps the hook looking at every instruction, since the
// program may clear the mask bit itself (MSR) at any moment.
void Arm7Core::updateAttention() {
  const bool now = m_stopRequested || m_irq || m_fiq || m_fault.kind != FaultKind::None;
  // A block counted whole is looked at before it starts if the limit may fall inside it.
  const uint64_t guard = m_wholeCount != 0 && !m_exactCode ? m_guard : 0;
  m_attentionAt = now ? 0 : m_cycleLimit - std::min(m_cycleLimit, guard);
  m_guardedUntil = now ? 0 : m_cycleLimit;
}

bool Arm7Core::needsStop() {
  if (m_fault.kind != FaultKind::None || m_stopRequested) return true;
  if (m_cycles >= m_cycleLimit) {
    m_host.onCycleLimit();
    if (m_fault.kind != FaultKind::None || m_stopRequested) return true;
  }
  return interruptDeliverable();
}

bool Arm7Core::interruptDeliverable() const {
  if (!m_irq && !m_fiq) return false;
  const uint32_t cpsr = readRegister(UC_ARM_REG_CPSR);
  return (m_fiq && !(cpsr & kCpsrF)) || (m_irq && !(cpsr & kCpsrI));
}

void Arm7Core::enterInterrupt() {
  const uint32_t cpsr = readRegister(UC_ARM_REG_CPSR);
  const bool fiq = m_fiq && !(cpsr & kCpsrF);  // FIQ has the higher priority
  const uint32_t next = readRegister(UC_ARM_REG_PC);
  if (m_singleStep && m_stepOverInterrupts && !m_inSteppedOverInterrupt) {
    m_inSteppedOverInterrupt = true;
    m_interrupted = Interrupted{next, cpsr & kCpsrMode, readRegister(UC_ARM_REG_SP)};
  }
  uint32_t entered = (cpsr & ~(kCpsrMode | kCpsrT)) | kCpsrI | (fiq ? kModeFiq | kCpsrF : kModeIrq);
  writeRegister(UC_ARM_REG_CPSR, entered);  // switches to the new mode's banked registers
  writeRegister(UC_ARM_REG_SPSR, cpsr);
  writeRegister(UC_ARM_REG_LR, next + 4);
  writeRegister(UC_ARM_REG_PC, fiq ? kFiqVector : kIrqVector);
  ++m_interruptsTaken;
}

CoreRegisters Arm7Core::registers() const {
  CoreRegisters regs;
  for (int i = 0; i <= 12; ++i) regs.r[static_cast<size_t>(i)] = readRegister(UC_ARM_REG_R0 + i);
  regs.r[13] = readRegister(UC_ARM_REG_SP);
  regs.r[14] = readRegister(UC_ARM_REG_LR);
  regs.r[15] = readRegister(UC_ARM_REG_PC);
  regs.cpsr = readRegister(UC_ARM_REG_CPSR);
  const uint32_t mode = regs.cpsr & kCpsrMode;
  regs.spsr = (mode == 0x10 || mode == 0x1F) ? 0 : readRegister(UC_ARM_REG_SPSR);
  return regs;
}

namespace {

constexpr uint32_t kStateModes[CoreState::kModes] = {0x1F, kModeFiq, kModeIrq, kModeSupervisor, 0x17, 0x1B};

}  // namespace

// The banked registers are reached by switching the CPSR to each mode in
// turn (Unicorn has no names for them); the mode is put back at the end.
CoreState Arm7Core::state() const {
  CoreState s;
  const CoreRegisters regs = registers();
  s.r = regs.r;
  s.cpsr = regs.cpsr;
  auto *self = const_cast<Arm7Core *>(this);
  for (unsigned m = 0; m < CoreState::kModes; ++m) {
    self->writeRegister(UC_ARM_REG_CPSR, (regs.cpsr & ~kCpsrMode) | kStateModes[m]);
    for (int i = 0; i < 5; ++i) s.banked[m][static_cast<size_t>(i)] = readRegister(UC_ARM_REG_R8 + i);
    s.banked[m][5] = readRegister(UC_ARM_REG_SP);
    s.banked[m][6] = readRegister(UC_ARM_REG_LR);
    s.banked[m][7] = m == 0 ? 0 : readRegister(UC_ARM_REG_SPSR);
  }
  self->writeRegister(UC_ARM_REG_CPSR, regs.cpsr);
  s.irq = m_irq;
  s.fiq = m_fiq;
  s.cycles = m_cycles;
  s.instructions = m_instructions;
  s.interruptsTaken = m_interruptsTaken;
  s.pc = m_pc;
  s.nextPc = m_nextPc;
  s.branches = m_branches;
  s.branchCount = m_branchCount;
  s.fault = m_fault;
  return s;
}

void Arm7Core::restoreState(const CoreState &s) {
  for (unsigned m = 0; m < CoreState::kModes; ++m) {
    writeRegister(UC_ARM_REG_CPSR, (s.cpsr & ~kCpsrMode) | kStateModes[m]);
    for (int i = 0; i < 5; ++i) writeRegister(UC_ARM_REG_R8 + i, s.banked[m][static_cast<size_t>(i)]);
    writeRegister(UC_ARM_REG_SP, s.banked[m][5]);
    writeRegister(UC_ARM_REG_LR, s.banked[m][6]);
    if (m != 0) writeRegister(UC_ARM_REG_SPSR, s.banked[m][7]);
  }
  writeRegister(UC_ARM_REG_CPSR, s.cpsr);
  for (int i = 0; i <= 12; ++i) writeRegister(UC_ARM_REG_R0 + i, s.r[static_cast<size_t>(i)]);
  writeRegister(UC_ARM_REG_SP, s.r[13]);
  writeRegister(UC_ARM_REG_LR, s.r[14]);
  // Unicorn takes the Thumb state from bit 0 of a PC written.
  writeRegister(UC_ARM_REG_PC, s.r[15] | ((s.cpsr & kCpsrT) ? 1u : 0u));
  m_irq = s.irq;
  m_fiq = s.fiq;
  m_cycles = s.cycles;
  m_instructions = s.instructions;
  m_interruptsTaken = s.interruptsTaken;
  m_pc = s.pc;
  m_nextPc = s.nextPc;
  m_branches = s.branches;
  m_branchCount = s.branchCount;
  m_fault = s.fault;
  m_stopRequested = false;
  m_cycleLimit = UINT64_MAX;
  m_watchUndo.clear();
  m_exactWanted = false;
  m_quietUntil = UINT64_MAX;
  m_keepNextPc = false;
  m_debugStop = DebugStop{};
  m_resumeArmed = false;
  m_inSteppedOverInterrupt = false;
  updateAttention();
  updateCloserLook();
  flushCode();
}

// What the code hook looks at beyond the counts: the debugger's stops and
// watches, the observer, an aligned store to finish. Kept as one flag so that
// the hook, which runs before every instruction, tests one byte.
void Arm7Core::updateCloserLook() {
  m_debugLook = m_singleStep || !m_breakpoints.empty() || m_stopAt != UINT64_MAX || !m_watches.empty() ||
                m_resumeArmed || static_cast<bool>(m_observer);
  m_closerLook = m_debugLook || m_alignedStore.pending || m_quietUntil != UINT64_MAX || m_selfLoop.pc != kNoLoop;
}

uint32_t Arm7Core::pc() const { return m_pc; }

std::vector<uint32_t> Arm7Core::lastBranchTargets() const {
  std::vector<uint32_t> targets;
  const unsigned count = std::min(m_branchCount, kBranchHistory);
  for (unsigned i = m_branchCount - count; i < m_branchCount; ++i) targets.push_back(m_branches[i % kBranchHistory]);
  return targets;
}

// ------------------------------------------------------------ debugger

void Arm7Core::setRegister(unsigned index, uint32_t value) {
  static constexpr int kIds[17] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
                                   UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
                                   UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                   UC_ARM_REG_PC, UC_ARM_REG_CPSR};
  if (index < std::size(kIds)) writeRegister(kIds[index], value);
}

const Arm7Core::HostMemory *Arm7Core::hostMemoryAt(uint64_t address) const {
  for (const HostMemory &m : m_hostMemories) {
    if (address >= m.base && address < uint64_t{m.base} + m.size) return &m;
  }
  return nullptr;
}

// Straight to the host bytes: Unicorn's uc_mem_write leaves read-only
// memory (flash) alone whatever its protection.
bool Arm7Core::readMemory(uint32_t address, uint8_t *bytes, size_t n) const {
  for (size_t i = 0; i < n; ++i) {
    const HostMemory *m = hostMemoryAt(uint64_t{address} + i);
    if (m == nullptr) return false;
    bytes[i] = m->bytes[uint64_t{address} + i - m->base];
  }
  return true;
}

bool Arm7Core::writeMemory(uint32_t address, const uint8_t *bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (hostMemoryAt(uint64_t{address} + i) == nullptr) return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (const HostMemory *m = hostMemoryAt(uint64_t{address} + i)) m->bytes[uint64_t{address} + i - m->base] = bytes[i];
  }
  // The bytes may be code, here or where the same memory is seen again.
  for (const HostMemory &m : m_hostMemories) {
    uc_ctl_remove_cache(m_uc, m.base, uint64_t{m.base} + m.size);
    dropWholeBlocks(m.base, uint64_t{m.base} + m.size, false);
  }
  return true;
}

void Arm7Core::setBreakpoint(uint32_t address, bool on) {
  const auto at = std::find(m_breakpoints.begin(), m_breakpoints.end(), address);
  if (on && at == m_breakpoints.end()) m_breakpoints.push_back(address);
  if (!on && at != m_breakpoints.end()) m_breakpoints.erase(at);
  updateCloserLook();
}

void Arm7Core::resumeFrom(uint32_t address) {
  m_resumeArmed = true;
  m_resumeAddress = address;
  updateCloserLook();
}

bool Arm7Core::addWatch(uint32_t address, uint32_t length, bool reads, bool writes) {
  if (length == 0) return false;
  for (uint64_t at = address; at < uint64_t{address} + length; ++at) {
    if (hostMemoryAt(at) == nullptr) return false;
  }
  auto w = std::make_unique<Watch>(Watch{this, address, length, reads, writes, {0, 0}});
  // An access of up to 4 bytes that starts below the range still reaches it.
  const uint64_t begin = address - std::min<uint32_t>(address, 3), end = uint64_t{address} + length - 1;
  if (reads) uc_hook_add(m_uc, &w->hooks[0], UC_HOOK_MEM_READ, reinterpret_cast<void *>(&CoreCallbacks::watch), w.get(), begin, end);
  if (writes) uc_hook_add(m_uc, &w->hooks[1], UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&CoreCallbacks::watch), w.get(), begin, end);
  m_watches.push_back(std::move(w));
  updateCloserLook();
  return true;
}

void Arm7Core::removeWatch(uint32_t address, uint32_t length, bool reads, bool writes) {
  const auto at = std::find_if(m_watches.begin(), m_watches.end(), [&](const auto &w) {
    return w->address == address && w->length == length && w->reads == reads && w->writes == writes;
  });
  if (at == m_watches.end()) return;
  for (const size_t hook : (*at)->hooks) {
    if (hook != 0) uc_hook_del(m_uc, hook);
  }
  m_watches.erase(at);
  updateCloserLook();
}

void Arm7Core::clearFault() {
  m_fault = CoreFault{};
  updateAttention();
}

void Arm7Core::setSingleStep(bool on, bool overInterrupts) {
  m_singleStep = on;
  m_stepOverInterrupts = overInterrupts;
  m_inSteppedOverInterrupt = false;
  m_stepMark = m_instructions + m_interruptsTaken;
  updateCloserLook();
}

bool Arm7Core::debugStopBefore(uint32_t pc) {
  if (m_singleStep && m_inSteppedOverInterrupt) {
    // Back in the interrupted code once its PC, mode and stack are back: the
    // step's own instruction is this one.
    if (pc == m_interrupted.pc && (readRegister(UC_ARM_REG_CPSR) & kCpsrMode) == m_interrupted.mode &&
        readRegister(UC_ARM_REG_SP) == m_interrupted.sp) {
      m_inSteppedOverInterrupt = false;
      m_stepMark = m_instructions + m_interruptsTaken;
      resumeFrom(pc);
    }
  } else if (m_singleStep && m_instructions + m_interruptsTaken != m_stepMark) {
    m_debugStop = DebugStop{DebugStop::Step, 0, false};
    return true;
  }
  if (!(m_resumeArmed && pc == m_resumeAddress) &&
      std::find(m_breakpoints.begin(), m_breakpoints.end(), pc) != m_breakpoints.end()) {
    m_debugStop = DebugStop{DebugStop::Breakpoint, pc, false};
    return true;
  }
  // After a breakpoint at the same place: going back to a hit lands on it as it was hit.
  if (position() >= m_stopAt) {
    m_debugStop = DebugStop{DebugStop::Step, 0, false};
    return true;
  }
  return false;
}

// Newest first, so that where one instruction wrote a byte twice the
// oldest contents win.
void Arm7Core::undoWatchedWrite() {
  for (auto it = m_watchUndo.rbegin(); it != m_watchUndo.rend(); ++it) {
    uc_mem_write(m_uc, it->first, it->second.data(), it->second.size());
  }
  m_watchUndo.clear();
}

uint32_t Arm7Core::readRegister(int id) const {
  uint32_t value = 0;
  uc_reg_read(m_uc, id, &value);
  return value;
}

void Arm7Core::writeRegister(int id, uint32_t value) { uc_reg_write(m_uc, id, &value); }

// ------------------------------------------------------------ unaligned accesses

bool Arm7Core::getBytes(uint32_t address, std::array<uint8_t, 4> &bytes) const {
  for (uint32_t i = 0; i < 4; ++i) {
    const HostMemory *m = hostMemoryAt(uint64_t{address} + i);
    if (m == nullptr) return false;
    bytes[i] = m->bytes[uint64_t{address} + i - m->base];
  }
  return true;
}

void Arm7Core::putBytes(uint32_t address, const std::array<uint8_t, 4> &bytes) {
  for (uint32_t i = 0; i < 4; ++i) {
    if (const HostMemory *m = hostMemoryAt(uint64_t{address} + i)) m->bytes[uint64_t{address} + i - m->base] = bytes[i];
  }
}

// LDM, STM, PUSH and POP ignore the low address bits; LDR rotates.
bool Arm7Core::multipleTransfer() const {
  uint8_t bytes[4] = {};
  if (readRegister(UC_ARM_REG_CPSR) & kCpsrT) {
    if (!readMemory(m_pc, bytes, 2)) return false;
    const uint32_t h = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8;
    return (h & 0xF000) == 0xC000 || (h & 0xF600) == 0xB400;
  }
  if (!readMemory(m_pc, bytes, 4)) return false;
  const uint32_t word = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  return (word & 0x0E000000) == 0x08000000;
}

void Arm7Core::unalignedAccess(uc_struct *uc, uint32_t address, unsigned size, bool write, uint32_t value) {
  if (size != 4) {
    setFault(FaultKind::UnalignedAccess, m_pc, address, size, write);
    m_fault.detail = std::string(write ? "halfword store to" : "halfword load from") + " an odd address: the ARM7TDMI's result is unpredictable";
    uc_emu_stop(uc);
    return;
  }
  const uint32_t aligned = address & ~3u;
  std::array<uint8_t, 4> here{}, word{};
  if (!getBytes(address, here) || !getBytes(aligned, word)) return;  // not plain memory: the bus aligns it
  if (write) {
    m_alignedStore = AlignedStore{true, address, aligned, value, here};
    m_closerLook = true;  // the code hook finishes it before the next instruction
    return;
  }
  uint32_t loaded = uint32_t{word[0]} | uint32_t{word[1]} << 8 | uint32_t{word[2]} << 16 | uint32_t{word[3]} << 24;
  if (!multipleTransfer()) {
    const unsigned rotate = 8 * (address & 3u);
    loaded = loaded >> rotate | loaded << (32 - rotate);
  }
  m_alignedLoad = AlignedLoad{true, address, here};
  putBytes(address, {static_cast<uint8_t>(loaded), static_cast<uint8_t>(loaded >> 8), static_cast<uint8_t>(loaded >> 16),
                     static_cast<uint8_t>(loaded >> 24)});
}

void Arm7Core::finishAlignedStore() {
  const AlignedStore s = m_alignedStore;
  m_alignedStore.pending = false;
  updateCloserLook();
  putBytes(s.address, s.saved);
  putBytes(s.aligned, {static_cast<uint8_t>(s.value), static_cast<uint8_t>(s.value >> 8),
                       static_cast<uint8_t>(s.value >> 16), static_cast<uint8_t>(s.value >> 24)});
}

// ------------------------------------------------------------ blocks counted whole
//
// A block that touches nothing but registers (register_block.h) has no
// callback inside it and always runs to its end. Once such a block is hot,
// it is translated again so that only its first instruction calls the hook
// (the hook's range is narrowed while Unicorn translates it, between runs).
// The hook counts that instruction as any other; the next call, which comes
// from elsewhere than the next address, counts the rest (jumpedTo), exactly
// as the hook would have counted them one by one: nothing can want the core
// to stop inside such a block but a cycle limit (the lines, the mask bits
// and a stop request cannot change there), and within m_guard cycles of the
// limit the hook looks at every instruction and sends a block the limit
// falls inside through Unicorn's other set of translations (FPEXC.EN), where
// every instruction calls the hook. So does a debugger or an observer.
// Where Unicorn runs its own translation of such a block (it dropped ours),
// its instructions come one after another and nothing is counted twice.

void Arm7Core::setBlockCounting(bool on) {
  if (on && m_codeHookRange == nullptr) return;
  if (!on) dropWholeBlocks(0, uint64_t{1} << 32, true);
  m_blockCounting = on;
}

// At the start of a block counted whole that has just jumped back to it,
// before its first instruction is counted. The turns that may go by with
// no more than a count: those the hook would let through without a closer
// look, each at its start and again after its rest.
void Arm7Core::armSelfLoop(uint32_t pc) {
  const WholeSlot &s = slotOf(pc);
  const uint64_t first = m_fetchCost[pc >> 20];
  const uint64_t turn = s.restCycles + first;
  const uint64_t counted = m_cycles + first;  // once this turn's first instruction is
  uint64_t turns = 0;
  if (counted + s.restCycles < m_attentionAt) {
    turns = turn == 0 ? UINT32_MAX : (m_attentionAt - 1 - counted - s.restCycles) / turn + 1;
  }
  if (turns == 0) return;
  m_selfLoop = SelfLoop{pc, 0, static_cast<uint32_t>(std::min<uint64_t>(turns, UINT32_MAX)), s.instructions, turn};
  updateCloserLook();  // every hook call goes to codeAttention, which counts the turns
}

// The turns the hook let through, counted as it counts them one by one: the
// rest of a turn, then the first instruction of the next, a jump back.
void Arm7Core::settleSelfLoop() {
  const uint32_t turns = m_selfLoop.turns;
  m_selfLoop.turns = 0;
  m_instructions += uint64_t{turns} * m_selfLoop.instructions;
  m_cycles += turns * m_selfLoop.turnCycles;
  for (uint32_t i = 0; i < std::min<uint32_t>(turns, kBranchHistory); ++i) {
    m_branches[(m_branchCount + i) % kBranchHistory] = m_selfLoop.pc;
  }
  m_branchCount += turns;
  m_blocksCountedWhole += turns;
}

// From the hook, at an instruction that does not follow the one before.
void Arm7Core::jumpedTo(uint32_t pc) {
  const uint32_t nextPc = m_nextPc;
  finishWholeBlock();
  warmBlock(pc, nextPc);
}


// At the first instruction of a block counted whole, after the checks the
// hook makes before it. Where the hook would reach the cycle limit inside the
// block, the host is called there now, with the counters as the hook would
// have left them: nothing it keeps time by can see the block's register work.
// False when the core must then stop inside the block: the block is run
// again through the translations that hook every instruction, without
// checks, up to the instruction the stop comes before.
bool Arm7Core::enterWholeBlock(uint32_t pc) {
  const WholeSlot &s = slotOf(pc);
  if (!s.whole || s.address != pc) return true;
  const uint64_t cost = m_fetchCost[pc >> 20];
  const uint64_t start = m_cycles;
  while (cost != 0 && start + (s.instructions - 1u) * cost >= m_cycleLimit) {
    const uint64_t m = std::max<uint64_t>(1, (m_cycleLimit - std::min(m_cycleLimit, start) + cost - 1) / cost);
    const uint64_t instructions = m_instructions;
    const uint32_t nextPc = m_nextPc;
    const unsigned branchCount = m_branchCount;
    const uint32_t overwritten = m_branches[branchCount % kBranchHistory];
    if (pc != m_nextPc) {
      m_branches[m_branchCount % kBranchHistory] = pc;
      ++m_branchCount;
    }
    m_instructions += m;
    m_cycles = start + m * cost;
    m_pc = pc + static_cast<uint32_t>(m - 1) * s.firstSize;
    m_nextPc = pc + static_cast<uint32_t>(m) * s.firstSize;
    const bool stop = needsStop();
    m_instructions = instructions;
    m_cycles = start;
    m_nextPc = nextPc;
    m_branches[branchCount % kBranchHistory] = overwritten;
    m_branchCount = branchCount;
    if (stop) {
      m_quietUntil = instructions + m;
      m_closerLook = true;  // the hook counts up to there without its checks
      m_exactWanted = true;
      m_exactUntil = start + m * cost;
      stopUnseen();
      return false;
    }
  }
  return true;
}

// Only code in read-only memory seen at one address: no store can change it
// behind the translation, and no alias's code is dropped with it.
bool Arm7Core::wholeBlocksAllowedAt(uint32_t pc) const {
  const HostMemory *m = hostMemoryAt(pc);
  if (m == nullptr) return false;
  for (auto [base, size] : m_memories) {
    if (pc >= base && pc - base < size) return false;
  }
  for (const HostMemory &other : m_hostMemories) {
    if (&other != m && other.bytes < m->bytes + m->size && m->bytes < other.bytes + other.size) return false;
  }
  return true;
}

// The block Unicorn would translate at pc, from the code there now (a
// block that is not register-only where the code cannot be read).
BlockShape Arm7Core::blockShapeAt(uint32_t pc, bool thumb) const {
  constexpr uint32_t kPage = 1024;
  std::array<uint8_t, kMaxWholeInstructions * 4> bytes{};
  const uint32_t available = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), kPage - pc % kPage);
  if (!readMemory(pc, bytes.data(), available)) return BlockShape{};
  return registerOnlyBlock(bytes.data(), available, pc, thumb, kMaxWholeInstructions);
}

void Arm7Core::scheduleBlock(uint32_t pc) {
  if (!wholeBlocksAllowedAt(pc)) return;
  const uint32_t cpsr = readRegister(UC_ARM_REG_CPSR);
  const BlockShape shape = blockShapeAt(pc, (cpsr & kCpsrT) != 0);
  if (!shape.registersOnly || shape.instructions < 2) return;  // tried again after the heat wraps
  WholeSlot &s = slotOf(pc);
  s = WholeSlot{pc,
                static_cast<uint16_t>(shape.instructions),
                static_cast<uint16_t>(shape.size),
                static_cast<uint16_t>(shape.lastOffset),
                static_cast<uint8_t>(shape.firstSize),
                false};
  m_toTranslate.emplace_back(pc, cpsr);
  stopUnseen();  // translated before it runs again
}

// From the hook: the instruction at pc is not executed; the run ends.
void Arm7Core::stopBefore(uint32_t pc) {
  m_pc = pc;
  m_stoppedBefore = true;
  uc_emu_stop(m_uc);
}

// The same, to change how the code runs: nothing the host or the program
// can see happens; the next run goes on as if there had been no stop.
void Arm7Core::stopUnseen() {
  m_keepNextPc = true;
  m_stoppedBefore = true;
  uc_emu_stop(m_uc);
}

void Arm7Core::prepareBlocks() {
  if (m_codeHookRange == nullptr) return;
  // Back to the translations that count blocks whole at the first run after
  // the limit that sent the core to the others.
  if (m_exactWanted && m_cycles >= m_exactUntil) m_exactWanted = false;
  const bool exact = m_debugLook || m_exactWanted;
  if (exact != m_exactCode) setExactCode(exact);
  if (!m_exactCode && !m_toTranslate.empty()) translateScheduled();
}

void Arm7Core::setExactCode(bool on) {
  uint32_t fpexc = on ? kFpexcEnable : 0;
  uc_reg_write(m_uc, UC_ARM_REG_FPEXC, &fpexc);
  endSelfLoop();
  m_exactCode = on;
  updateAttention();
}

void Arm7Core::translateScheduled() {
  const uint32_t cpsr = readRegister(UC_ARM_REG_CPSR);
  uint32_t current = cpsr;
  for (const auto &[pc, blockCpsr] : m_toTranslate) {
    WholeSlot &s = slotOf(pc);
    if (s.whole || s.address != pc || !m_blockCounting) continue;
    // The code may have changed since the block was seen.
    const BlockShape shape = blockShapeAt(pc, (blockCpsr & kCpsrT) != 0);
    if (!shape.registersOnly || shape.instructions != s.instructions || shape.size != s.size) continue;
    if (!wholeBlocksAllowedAt(pc)) continue;
    removeCode(pc, uint64_t{pc} + s.size);
    // Unicorn translates for the state the CPU is in: the block's own. Where
    // the block runs in another (user mode, say), Unicorn makes a
    // translation of its own with the hook on every instruction: the hook
    // sees those one after another and counts them as any others.
    if (blockCpsr != current) writeRegister(UC_ARM_REG_CPSR, current = blockCpsr);
    setCodeHookRange(pc, pc);
    uc_tb tb{};
    const uc_err result = uc_ctl_request_cache(m_uc, pc, &tb);
    setCodeHookRange(1, 0);
    ++m_wholeTranslations;
    if (result != UC_ERR_OK || tb.pc != pc || tb.icount != s.instructions || tb.size != s.size) {
      // Not the block that was decoded: nothing of it without the hook may stay.
      removeCode(pc, uint64_t{pc} + kMaxWholeInstructions * 4);
      continue;
    }
    setWhole(s, true);
    ++m_wholeCount;
    m_wholeList.push_back(pc);
  }
  m_toTranslate.clear();
  if (current != cpsr) writeRegister(UC_ARM_REG_CPSR, cpsr);
  updateGuard();
  updateAttention();
}

// Unicorn's code for [begin, end), and every block counted whole it took
// with it: a block's translation goes where any of its bytes is dropped.
void Arm7Core::removeCode(uint64_t begin, uint64_t end) {
  uc_ctl_remove_cache(m_uc, begin, end);
  if (m_wholeCount == 0) return;
  const uint64_t first = begin - std::min<uint64_t>(begin, kMaxWholeInstructions * 4);
  for (uint64_t at = first & ~uint64_t{1}; at < end; at += 2) {
    WholeSlot &s = slotOf(static_cast<uint32_t>(at));
    if (!s.whole || s.address != at || at + s.size <= begin) continue;
    setWhole(s, false);
    s = WholeSlot{};
    --m_wholeCount;
  }
}

// The cycles the hook looks ahead of a limit: as many as the longest run of
// a block counted whole after its first instruction. Each block's own run
// is kept for the hook, at the fetch costs as they are now.
void Arm7Core::updateGuard() {
  uint64_t guard = 0;
  for (const uint32_t at : m_wholeList) {
    WholeSlot &s = slotOf(at);
    if (s.whole && s.address == at) {
      s.restCycles = (s.instructions - 1u) * uint32_t{m_fetchCost[at >> 20]};
      guard = std::max<uint64_t>(guard, s.restCycles);
    }
  }
  if (guard != m_guard) {
    m_guard = guard;
    updateAttention();
  }
}

// dropCode: the caller has not dropped the translations of the range.
void Arm7Core::dropWholeBlocks(uint64_t begin, uint64_t end, bool dropCode) {
  if (m_wholeCount == 0 && m_toTranslate.empty()) return;
  for (const auto &[at, cpsr] : m_toTranslate) {
    WholeSlot &s = slotOf(at);
    if (!s.whole && s.address == at && at >= begin && at < end) s = WholeSlot{};
  }
  std::vector<uint32_t> inRange;
  auto kept = m_wholeList.begin();
  for (const uint32_t at : m_wholeList) {
    const WholeSlot &s = slotOf(at);
    if (!s.whole || s.address != at) continue;  // gone already
    if (at >= begin && at < end) {
      inRange.push_back(at);
    } else {
      *kept++ = at;
    }
  }
  m_wholeList.erase(kept, m_wholeList.end());
  for (const uint32_t at : inRange) {
    WholeSlot &s = slotOf(at);
    if (!s.whole || s.address != at) continue;
    if (dropCode) {
      removeCode(at, uint64_t{at} + s.size);
    } else {
      setWhole(s, false);
      s = WholeSlot{};
      --m_wholeCount;
    }
  }
  updateGuard();
  updateAttention();
}

// Unicorn decides when it translates whether an instruction calls the code
// hook, by the hook's range, and drops every translation when a hook is
// deleted; so the range is narrowed while a block is translated without it.
// Unicorn has no call for that: the range is found in its record of the hook
// (the handle points to it) by the two values it was added with, and
// selfTest checks on a scratch block that narrowing it and FPEXC.EN do what
// the core needs. Where either fails (another Unicorn), no block is counted
// whole.
bool Arm7Core::findCodeHookRange() {
  auto *record = reinterpret_cast<unsigned char *>(m_codeHook);
  if (record == nullptr) return false;
  for (size_t offset = 0; offset <= 32; offset += 8) {
    uint64_t begin = 0, end = 0;
    std::memcpy(&begin, record + offset, 8);
    std::memcpy(&end, record + offset + 8, 8);
    if (begin == kMarkBegin && end == kMarkEnd) {
      m_codeHookRange = record + offset;
      m_slots.resize(kWholeSlots);
      m_wholeTags.resize(kWholeSlots);
      m_heat.resize(kWholeSlots);
      return true;
    }
  }
  return false;
}

void Arm7Core::setCodeHookRange(uint64_t begin, uint64_t end) {
  if (m_codeHookRange == nullptr) return;
  std::memcpy(m_codeHookRange, &begin, 8);
  std::memcpy(m_codeHookRange + 8, &end, 8);
}

namespace {

struct SelfTestStop {
  static void block(uc_engine *uc, uint64_t address, uint32_t, void *) {
    if (address == 0x10) uc_emu_stop(uc);
  }
};

}  // namespace

// Before the host maps anything: a loop at 0 run three times, once
// translated without the hook, then through the hook's other translations.
bool Arm7Core::selfTest() {
  // mov r0, #0; loop: add r0, r0, #1; cmp r0, #3; bne loop; b .
  static constexpr uint32_t kCode[] = {0xE3A00000, 0xE2800001, 0xE3500003, 0x1AFFFFFC, 0xEAFFFFFE};
  std::vector<uint8_t> scratch(4096, 0);
  std::memcpy(scratch.data(), kCode, sizeof kCode);
  if (uc_mem_map_ptr(m_uc, 0, scratch.size(), UC_PROT_ALL, scratch.data()) != UC_ERR_OK) return false;
  uc_hook stop = 0;
  uc_hook_add(m_uc, &stop, UC_HOOK_BLOCK, reinterpret_cast<void *>(&SelfTestStop::block), nullptr, 1, 0);
  const auto runFromZero = [&] {
    const uint64_t before = m_instructions;
    m_nextPc = 0;
    uc_emu_start(m_uc, 0, kNeverReached, 0, 0);
    return m_instructions - before;
  };
  setCodeHookRange(kNeverReached, kNeverReached);
  const uint64_t unhooked = runFromZero();
  setCodeHookRange(1, 0);
  const uint64_t cached = runFromZero();
  uint32_t fpexc = kFpexcEnable;
  uc_reg_write(m_uc, UC_ARM_REG_FPEXC, &fpexc);
  const uint64_t other = runFromZero();
  fpexc = 0;
  uc_reg_write(m_uc, UC_ARM_REG_FPEXC, &fpexc);
  const uint64_t back = runFromZero();
  uc_hook_del(m_uc, stop);
  uc_emu_start(m_uc, 0x10, 0x10, 0, 0);  // Unicorn lets a deleted hook go at the end of a run
  uc_ctl_remove_cache(m_uc, 0, scratch.size());
  uc_mem_unmap(m_uc, 0, scratch.size());
  m_instructions = 0;
  m_cycles = 0;
  m_branchCount = 0;
  m_branches = {};
  m_pc = 0;
  m_nextPc = 0;
  return unhooked == 0 && cached == 0 && other == 10 && back == 0;
}

}  // namespace cpu
