// The ARM7TDMI (ARMv4T) of the AT91SAM7L128 on Unicorn 2, CPU model TI925T:
// an ARMv4T core that rejects BLX and CLZ as the ARM7TDMI does.
//
// What Unicorn does not do, this class does:
// - Interrupts. Unicorn has no IRQ or FIQ lines. The host reports the lines
//   with setInterruptLines; between two instructions, with the CPSR's I (F)
//   bit clear, the core enters IRQ (FIQ) mode as the ARM7TDMI does: SPSR of
//   the new mode = CPSR, the mode's banked registers, ARM state, I set (and
//   F for FIQ), LR = address of the next instruction + 4 from ARM and from
//   Thumb state, PC = 0x18 (0x1C). Returns are the program's own work.
// - Time. Every instruction costs the cycles set for the 1 MB area it is
//   fetched from (setFetchCost); the host is called back whenever the count
//   reaches the limit it set. Hot blocks of read-only code that touch
//   nothing but registers run without the per-instruction hook and are
//   counted whole, with the same counts, limits and interrupt entries as
//   instruction by instruction (setBlockCounting; arm7_core.cpp says how).
// - Faults. A bad access, an undefined instruction, an abort or a SWI stops
//   the run with a CoreFault; nothing is handed to the program's vectors.
// - A debugger's stops (RunEnd::DebugStop): before the instruction at a
//   breakpoint; before an access to watched memory completes (its registers
//   untouched and the memory it wrote restored, so the debugger can step over
//   it); after one instruction, or one interrupt entry, in single-step mode,
//   or, stepping over interrupts, after one instruction of the interrupted
//   code, an interrupt taken on the way run until it returns.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core_fault.h"
#include "core_host.h"
#include "register_block.h"

struct uc_struct;

namespace cpu {

struct CoreRegisters {
  std::array<uint32_t, 16> r{};  // r13 = SP, r14 = LR, r15 = PC of the next instruction
  uint32_t cpsr = 0;
  uint32_t spsr = 0;             // of the current mode (0 in user and system mode)
};

const char *modeName(uint32_t cpsr);

inline constexpr uint32_t kModeFiq = 0x11, kModeIrq = 0x12, kModeSupervisor = 0x13;
inline constexpr uint32_t kCpsrI = 0x80, kCpsrF = 0x40, kCpsrT = 0x20, kCpsrMode = 0x1F;
inline constexpr uint32_t kIrqVector = 0x18, kFiqVector = 0x1C;

// Everything of the core that decides what it does next, for a snapshot:
// the registers of every mode, the interrupt lines it was told of, its
// counters and the fault it stopped on. Between runs only (no stop
// requested, no cycle limit set).
struct CoreState {
  static constexpr unsigned kModes = 6;  // system (= user), FIQ, IRQ, supervisor, abort, undefined
  std::array<uint32_t, 16> r{};          // of the current mode
  uint32_t cpsr = 0;
  std::array<std::array<uint32_t, 8>, kModes> banked{};  // per mode: r8-r14 as that mode sees them, its SPSR
  bool irq = false, fiq = false;
  uint64_t cycles = 0, instructions = 0, interruptsTaken = 0;
  uint32_t pc = 0, nextPc = 0;
  std::array<uint32_t, 16> branches{};
  unsigned branchCount = 0;
  CoreFault fault;

  template <class Fields>
  void stateFields(Fields &&f) {
    f(r, cpsr, banked, irq, fiq, cycles, instructions, interruptsTaken, pc, nextPc, branches, branchCount);
    f(fault.kind, fault.pc, fault.address, fault.width, fault.write, fault.detail);
  }
  bool operator==(const CoreState &) const = default;
};

enum class RunEnd { Stopped, Fault, DebugStop };

struct DebugStop {
  enum Kind { None, Breakpoint, Watch, Step };
  Kind kind = None;
  uint32_t address = 0;  // Watch: the first watched byte the access reached
  bool write = false;    // Watch: the access was a store
};

class Arm7Core {
 public:
  explicit Arm7Core(CoreHost &host);
  ~Arm7Core();
  Arm7Core(const Arm7Core &) = delete;
  Arm7Core &operator=(const Arm7Core &) = delete;

  // Host memory seen by the core at base (sizes in multiples of 1 KB).
  // Read-only memory faults on a store. The host keeps the bytes alive.
  bool mapMemory(uint32_t base, uint32_t size, uint8_t *bytes, bool writable, std::string *error);
  void unmapMemory(uint32_t base, uint32_t size);
  // Memory whose bytes the host switches under the core by itself (a host
  // mapping at bytes that shows one memory or another): code is never
  // counted whole there, and the host says after each switch whether the
  // memory now shown takes stores (switchedMemory). One such range.
  bool mapSwitchedMemory(uint32_t base, uint32_t size, uint8_t *bytes, std::string *error);
  void switchedMemory(bool writable);
  // Every access in [base, base + size) goes to CoreHost::peripheralRead/Write.
  bool mapPeripherals(uint32_t base, uint32_t size, std::string *error);
  // Cycles one instruction fetched from the 1 MB areas of [base, base + size) costs.
  void setFetchCost(uint32_t base, uint32_t size, uint32_t cycles);
  // Drops the code translated from writable memory: after the host changed
  // it behind the core's back (a reset that loses RAM).
  void flushCode();

  // Registers as after a processor reset: supervisor mode, IRQ and FIQ
  // masked, ARM state, PC 0.
  void reset();
  // Runs until requestStop() or a fault. Interrupts are taken on the way.
  RunEnd run();
  // The run ends before the next instruction (from the host's callbacks, or
  // before run() to make it return at once).
  void requestStop();
  void setInterruptLines(bool irq, bool fiq);
  void setCycleLimit(uint64_t cycles);
  // From inside a peripheral access: the access was bad; the run ends after
  // the instruction that made it.
  void raiseFault(FaultKind kind, uint32_t address, unsigned width, bool write, std::string detail = {});

  uint64_t cycles() const { return m_cycles; }
  uint64_t instructions() const { return m_instructions; }
  const CoreFault &fault() const { return m_fault; }
  CoreRegisters registers() const;
  // The program counter of the instruction being executed (inside callbacks)
  // or about to be executed (between runs).
  uint32_t pc() const;
  // Targets of the last taken branches (any change of flow), oldest first.
  std::vector<uint32_t> lastBranchTargets() const;
  uint64_t interruptsTaken() const { return m_interruptsTaken; }
  // Called with the address and size of every instruction about to run
  // (for measurements; empty = off).
  void setInstructionObserver(std::function<void(uint32_t pc, uint32_t size)> observer) {
    m_observer = std::move(observer);
    updateCloserLook();
  }
  uint64_t starts() const { return m_starts; }
  // Blocks that touch nothing but registers run, once they are hot, from a
  // translation that calls the hook at their first instruction only, and are
  // counted whole (on by default where this Unicorn allows it; off: every
  // instruction through the hook, for comparison).
  void setBlockCounting(bool on);
  uint64_t blocksCountedWhole() const { return m_blocksCountedWhole; }
  uint64_t translationsOfWholeBlocks() const { return m_wholeTranslations; }
  // Cycles an instruction fetched from address costs now (setFetchCost).
  uint32_t fetchCycles(uint32_t address) const { return m_fetchCost[address >> 20]; }

  CoreState state() const;
  // The core as it was when state() was taken (its translated code of
  // writable memory dropped: the memory may have changed with it).
  void restoreState(const CoreState &state);

  // Debugger support. index 0-15 = r0-r15, 16 = CPSR (a mode change brings
  // that mode's banked registers in).
  void setRegister(unsigned index, uint32_t value);
  // Memory as the core sees it at address (mapped memories only, flash
  // included); false where nothing is mapped. Writes drop translated code.
  bool readMemory(uint32_t address, uint8_t *bytes, size_t n) const;
  bool writeMemory(uint32_t address, const uint8_t *bytes, size_t n);
  void setBreakpoint(uint32_t address, bool on);
  // The next instruction runs over a breakpoint if it is at address: the
  // debugger resumes from a breakpoint it stopped at.
  void resumeFrom(uint32_t address);
  // Watches [address, address + length) of mapped memory; false when the
  // range is not wholly in mapped memory.
  bool addWatch(uint32_t address, uint32_t length, bool reads, bool writes);
  void removeWatch(uint32_t address, uint32_t length, bool reads, bool writes);
  void setSingleStep(bool on, bool overInterrupts = false);
  // Stops (DebugStop::Step) before the core moves past position: the count
  // of instructions run plus interrupts entered (position() now). For going
  // back in time: a run from a snapshot up to a position seen before.
  // UINT64_MAX: no such stop.
  void setStopAt(uint64_t position) {
    m_stopAt = position;
    updateCloserLook();
  }
  uint64_t position() const { return m_instructions + m_interruptsTaken; }
  // A debugger resets a faulted board: the fault is forgotten.
  void clearFault();
  const DebugStop &debugStop() const { return m_debugStop; }
  void clearDebugStop() { m_debugStop = DebugStop{}; }

 private:
  static constexpr unsigned kBranchHistory = 16;

  friend struct CoreCallbacks;  // Unicorn's hooks, in the .cpp

  struct HostMemory {  // every mapped memory, for the debugger's reads and writes
    uint32_t base, size;
    uint8_t *bytes;
  };
  struct Watch {
    Arm7Core *core;
    uint32_t address, length;
    bool reads, writes;
    size_t hooks[2];  // Unicorn's handles
  };

  struct WholeSlot {  // a register-only block translated to be counted whole, by its first address
    uint32_t address = 0;
    uint16_t instructions = 0;
    uint16_t size = 0, lastOffset = 0;
    uint8_t firstSize = 0;
    bool whole = false;
    uint32_t restCycles = 0;  // of the instructions after the first, at the fetch cost there now (updateGuard)
  };
  static constexpr size_t kWholeSlots = 4096;
  // A register-only block is translated again to be counted whole once it
  // has been jumped to this often: a translation costs about what a
  // thousand runs of a short block through the hook do.
  static constexpr uint16_t kHotBlock = 512;
  static size_t slotIndex(uint32_t address) { return (address >> 1) & (kWholeSlots - 1); }
  WholeSlot &slotOf(uint32_t address) { return m_slots[slotIndex(address)]; }
  void setWhole(WholeSlot &s, bool whole) {
    endSelfLoop();
    s.whole = whole;
    m_wholeTags[slotIndex(s.address)] = whole ? s.address | 1u : 0;
  }
  void jumpedTo(uint32_t pc);
  // Loops make blocks hot: their heat is counted on jumps back (pc before
  // from, the address the instruction before would have been followed by).
  // True where the block was scheduled, which may have stopped the run.
  bool warmBlock(uint32_t pc, uint32_t from) {
    if (m_exactCode || !m_blockCounting || pc >= from) return false;
    const size_t slot = slotIndex(pc);
    if (m_wholeTags[slot] != 0) return false;  // a slot's block counted whole keeps it
    if (++m_heat[slot] != kHotBlock || m_debugLook) return false;
    scheduleBlock(pc);
    return true;
  }
  // The instruction counted last began a block counted whole: the rest of it
  // ran. The hook's hot path: the slot is read once, the cycles are kept.
  bool finishWholeBlock() {
    if (m_wholeCount == 0 || m_exactCode) return false;  // the other translations hook every instruction
    const uint32_t first = m_pc;
    const WholeSlot &s = slotOf(first);
    if (!s.whole || s.address != first || first + s.firstSize != m_nextPc) return false;
    m_instructions += s.instructions - 1u;
    m_cycles += s.restCycles;
    m_pc = first + s.lastOffset;
    m_nextPc = first + s.size;
    ++m_blocksCountedWhole;
    return true;
  }
  void armSelfLoop(uint32_t pc);
  void settleSelfLoop();
  void endSelfLoop() {
    if (m_selfLoop.pc == kNoLoop) return;
    if (m_selfLoop.turns != 0) settleSelfLoop();
    m_selfLoop.pc = kNoLoop;
    updateCloserLook();
  }
  bool enterWholeBlock(uint32_t pc);
  void scheduleBlock(uint32_t pc);
  BlockShape blockShapeAt(uint32_t pc, bool thumb) const;
  bool wholeBlocksAllowedAt(uint32_t pc) const;
  void removeCode(uint64_t begin, uint64_t end);
  void stopBefore(uint32_t pc);
  void stopUnseen();
  void prepareBlocks();
  void translateScheduled();
  void dropWholeBlocks(uint64_t begin, uint64_t end, bool dropCode);
  void updateGuard();
  void setExactCode(bool on);
  void setCodeHookRange(uint64_t begin, uint64_t end);
  bool findCodeHookRange();
  bool selfTest();
  bool needsStop();
  bool debugStopBefore(uint32_t pc);
  const HostMemory *hostMemoryAt(uint64_t address) const;
  void undoWatchedWrite();
  bool interruptDeliverable() const;
  void enterInterrupt();
  void updateAttention();
  void updateCloserLook();
  uint32_t readRegister(int id) const;
  void writeRegister(int id, uint32_t value);
  void setFault(FaultKind kind, uint32_t pc, uint32_t address, unsigned width, bool write);
  bool getBytes(uint32_t address, std::array<uint8_t, 4> &bytes) const;
  void putBytes(uint32_t address, const std::array<uint8_t, 4> &bytes);
  bool multipleTransfer() const;
  void unalignedAccess(uc_struct *uc, uint32_t address, unsigned size, bool write, uint32_t value);
  void finishAlignedStore();

  CoreHost &m_host;
  uc_struct *m_uc = nullptr;
  struct PeripheralRegion {  // Unicorn hands the hooks offsets into the region
    Arm7Core *core;
    uint32_t base;
  };
  std::vector<std::unique_ptr<PeripheralRegion>> m_regions;
  std::vector<std::pair<uint32_t, uint32_t>> m_memories;  // base and size of each writable memory
  std::vector<HostMemory> m_hostMemories;
  struct Switched {  // mapSwitchedMemory's range: read-only to Unicorn, stores let through while writable
    uint32_t base = 0, size = 0;
    bool writable = false;
  } m_switched;
  std::array<uint8_t, 4096> m_fetchCost{};
  uint64_t m_cycles = 0;
  uint64_t m_instructions = 0;
  uint64_t m_cycleLimit = UINT64_MAX;
  uint64_t m_attentionAt = UINT64_MAX;  // the code hook looks closer from this cycle count on
  uint64_t m_guardedUntil = 0;          // below it, and past m_attentionAt, only for the blocks counted whole
  uint64_t m_interruptsTaken = 0;
  uint64_t m_starts = 0;
  uint32_t m_pc = 0;
  uint32_t m_nextPc = 0;
  std::array<uint32_t, kBranchHistory> m_branches{};
  unsigned m_branchCount = 0;
  // A block counted whole that jumps back to its own start (a delay or a
  // register-only arithmetic loop): while the hook sees nothing but its
  // start, it only counts the turns, as many as can run before the cycle
  // count needs a closer look; they are added to the counters as soon as
  // anything else happens (CoreCallbacks::codeAttention, settleSelfLoop).
  // While a loop is so counted every hook call takes the closer look.
  static constexpr uint32_t kNoLoop = 0xFFFFFFFF;
  struct SelfLoop {
    uint32_t pc = kNoLoop;
    uint32_t turns = 0, turnLimit = 0;  // turns not yet counted, and how many may go so
    uint32_t instructions = 0;
    uint64_t turnCycles = 0;
  } m_selfLoop;
  bool m_irq = false;
  bool m_fiq = false;
  bool m_stopRequested = false;
  CoreFault m_fault;
  struct AlignedLoad {  // bytes an unaligned word load reads, replaced until it has read them
    bool pending = false;
    uint32_t address = 0;
    std::array<uint8_t, 4> saved{};
  } m_alignedLoad;
  struct AlignedStore {  // an unaligned word store, to be moved to its aligned word once it has landed
    bool pending = false;
    uint32_t address = 0, aligned = 0, value = 0;
    std::array<uint8_t, 4> saved{};
  } m_alignedStore;
  std::function<void(uint32_t, uint32_t)> m_observer;

  std::vector<uint32_t> m_breakpoints;
  std::vector<std::unique_ptr<Watch>> m_watches;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> m_watchUndo;  // bytes that stopped stores replaced
  bool m_singleStep = false;
  uint64_t m_stopAt = UINT64_MAX;
  bool m_stepOverInterrupts = false;
  uint64_t m_stepMark = 0;  // instructions + interrupts when the step began
  struct Interrupted {      // where an interrupt stepped over returns to
    uint32_t pc, mode, sp;
  };
  bool m_inSteppedOverInterrupt = false;
  Interrupted m_interrupted{};
  bool m_resumeArmed = false;
  bool m_closerLook = false;  // updateCloserLook
  bool m_debugLook = false;   // the debugger or an observer needs every instruction
  uint32_t m_resumeAddress = 0;
  DebugStop m_debugStop;
  struct Uncount {  // what counting the instruction under way changed, for a watch stop to take back
    uint32_t nextPc;
    unsigned branchCount;
    uint32_t cycles;
  };
  Uncount m_uncount{};

  size_t m_codeHook = 0;
  unsigned char *m_codeHookRange = nullptr;  // in Unicorn's record of the code hook (setCodeHookRange)
  bool m_blockCounting = false;
  std::vector<WholeSlot> m_slots;
  std::vector<uint32_t> m_wholeTags;  // per slot: its block's address + 1 while it is counted whole, else 0
  std::vector<uint16_t> m_heat;       // per slot: jumps seen to its addresses while none was
  std::vector<uint32_t> m_wholeList;  // the blocks counted whole (and some that no longer are)
  std::vector<std::pair<uint32_t, uint32_t>> m_toTranslate;  // address, CPSR
  size_t m_wholeCount = 0;
  uint64_t m_blocksCountedWhole = 0;
  uint64_t m_wholeTranslations = 0;  // Unicorn's translations the core asked for
  uint64_t m_guard = 0;            // updateGuard
  bool m_exactCode = false;        // running Unicorn's other set of translations, every instruction hooked
  bool m_exactWanted = false;      // for a limit inside a block counted whole, until exactUntil
  uint64_t m_exactUntil = 0;
  uint64_t m_quietUntil = UINT64_MAX;  // no checks before this instruction count: the host already stopped there
  bool m_stoppedBefore = false;    // the run ended before the instruction at m_pc
  bool m_keepNextPc = false;       // it stopped only to change how the code runs: nothing happened
};

}  // namespace cpu
