#include "board.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "key_matrix.h"

namespace board {

namespace {

constexpr uint32_t kPeripheralBase = 0xFFFA0000;
constexpr uint32_t kPeripheralSize = 0x00060000;  // to the end of the address space
constexpr uint32_t kSramMirror = 0x002FF000;      // SRAM1 seen again just below SRAM2
constexpr uint32_t kRtcBase = 0xFFFFFD60, kRtcSpan = 0x30;
constexpr uint32_t kMcRcr = 0xFFFFFF00, kMcFmr = 0xFFFFFF60, kWdtCr = 0xFFFFFD50;
constexpr uint32_t kRemapProbe = 8;
// How much of the memory at address 0 the core sees: SRAM1's size, for
// flash as for SRAM1 (remapping a larger window costs the core its
// translated code). Code reaches only the vectors there.
constexpr uint32_t kZeroWindow = chip::kSramSize;  // the word the firmware's own remap probe uses
constexpr uint8_t kUntouchedStackByte = chip::kLostMemoryByte;

void mustMap(bool ok, const char *what, const std::string &error) {
  if (ok) return;
  std::fprintf(stderr, "tallix-board: cannot map %s into the core: %s\n", what, error.c_str());
  std::abort();
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

const char *boardModeName(BoardMode mode) {
  switch (mode) {
    case BoardMode::Running: return "running";
    case BoardMode::Idle: return "idle";
    case BoardMode::Backup: return "asleep (backup mode)";
    case BoardMode::Off: return "off";
    case BoardMode::Faulted: return "stopped by a fault";
  }
  return "unknown";
}

uint64_t ticksFromMs(uint64_t ms) { return (ms * chip::kSlowClockHz + 500) / 1000; }

Board::Board(const FirmwareImage &image, const BoardConfig &config)
    : m_image(image), m_config(config), m_core(*this) {
  const std::vector<uint8_t> &flash = image.flash();
  std::fill(std::copy_n(flash.begin(), std::min<size_t>(flash.size(), chip::kFlashSize), m_flash.data()),
            m_flash.data() + chip::kFlashSize, uint8_t{0xFF});
  m_imageHash = image.flashHash();
  m_chip.loadFlash(0, m_flash.data(), m_flash.size());
  m_chip.setSupplyMillivolts(config.supplyMillivolts);
  m_chip.setWakeupDetection(config.wakeupDetection);
  m_chip.setListener(this);
  mapMemories();
}

Board::~Board() { m_chip.setListener(nullptr); }

void Board::mapMemories() {
  std::string error;
  mustMap(m_core.mapMemory(chip::kFlashBase, chip::kFlashSize, m_flash.data(), false, &error), "flash", error);
  mustMap(m_core.mapMemory(chip::kSramBase, chip::kSramSize, m_chip.sram(), true, &error), "SRAM1", error);
  mustMap(m_core.mapMemory(kSramMirror, chip::kSramSize, m_chip.sram(), true, &error), "SRAM1 mirror", error);
  mustMap(m_core.mapMemory(chip::kBackupRamBase, chip::kBackupRamSize, m_chip.backupRam(), true, &error),
          "backup RAM", error);
  mustMap(m_core.mapPeripherals(kPeripheralBase, kPeripheralSize, &error), "peripherals", error);
  // Address 0 through a host view that shows the flash or SRAM1 by turns,
  // where the host has shared memory and pages that fit the window: both
  // views are tried, the flash's last, as after a reset.
  if (m_flash.shareable() && kZeroWindow % chip::hostPageSize() == 0) {
    auto view = std::make_unique<chip::ViewWindow>(kZeroWindow);
    if (m_chip.showSramAt(view->data()) && m_flash.viewAt(view->data(), 0, kZeroWindow)) {
      mustMap(m_core.mapSwitchedMemory(0, kZeroWindow, view->data(), &error), "address 0", error);
      m_zeroView = std::move(view);
      m_zeroMapped = true;
      m_ramAtZero = false;
    }
  }
  mapAddressZero(false);
}

// Address 0 shows flash (boot memory) after a reset and SRAM1 after the
// remap, as the memory controller switches it. Mapping memory again costs
// the core tens of microseconds (Unicorn rebuilds its view of the address
// space), so the host view behind address 0 is switched instead, where
// there is one (a few microseconds, and the code translated there goes),
// and a map that stays as it is is left alone.
void Board::mapAddressZero(bool ram, bool readWaits) {
  if (m_zeroView && ram != m_ramAtZero) {
    const bool shown = ram ? m_chip.showSramAt(m_zeroView->data())
                           : m_flash.viewAt(m_zeroView->data(), 0, kZeroWindow);
    if (!shown) {
      std::fprintf(stderr, "tallix-board: cannot show %s at address 0\n", ram ? "SRAM1" : "the flash");
      std::abort();
    }
    m_core.switchedMemory(ram);
  } else if (!m_zeroMapped || ram != m_ramAtZero) {
    m_core.unmapMemory(0, kZeroWindow);
    std::string error;
    if (ram) {
      mustMap(m_core.mapMemory(0, chip::kSramSize, m_chip.sram(), true, &error), "SRAM1 at 0", error);
    } else {
      mustMap(m_core.mapMemory(0, kZeroWindow, m_flash.data(), false, &error), "flash at 0", error);
    }
    m_zeroMapped = true;
  }
  m_ramAtZero = ram;
  if (readWaits) {
    updateFetchCost();
  } else {
    applyFetchCost();
  }
}

// Asked of the chip's own bus, so the core's view cannot drift from the
// memory controller's: change the SRAM word and see whether address 0 follows.
bool Board::ramAtZero() {
  uint8_t *sram = m_chip.sram();
  const uint8_t saved = sram[kRemapProbe];
  sram[kRemapProbe] = static_cast<uint8_t>(~saved);
  const bool ram = m_chip.read(kRemapProbe, 1) == sram[kRemapProbe];
  sram[kRemapProbe] = saved;
  return ram;
}

// Flash wait states (FMR bits 8-11) add to every instruction fetched from flash.
void Board::updateFetchCost() {
  m_flashWaits = m_chip.coreOff() ? 0 : (m_chip.read(kMcFmr, 4) >> 8) & 0xF;
  applyFetchCost();
}

void Board::applyFetchCost() {
  const uint32_t waits = m_flashWaits;
  const uint32_t base = m_config.cyclesPerInstruction;
  m_core.setFetchCost(0, 0xFFFFFFFF, base);
  m_core.setFetchCost(chip::kFlashBase, chip::kFlashSize, base + waits);
  m_core.setFetchCost(0, 1, m_ramAtZero ? base : base + waits);
}

void Board::powerUp() {
  const uint64_t tick = now();
  reset(chip::ResetType::PowerUp);
  if (m_callObserver) m_callObserver(Call::PowerUp, tick, 0);
}

void Board::reset(chip::ResetType type) {
  m_chip.powerOn(type);
  m_core.reset();
  mapAddressZero(false);
  m_lastWatchdogRestart = now();
  m_resetPending = m_remapPending = false;
  m_faulted = false;
  m_core.clearFault();
  ++m_stats.resets[resetTypeName(static_cast<unsigned>(type))];
}

void Board::injectReset(chip::ResetType type) {
  m_chip.powerOn(type);
  ++m_stats.resets[resetTypeName(static_cast<unsigned>(type))];
  m_resetPending = true;
  handleEvents();
}

// ------------------------------------------------------------ CoreHost

void Board::syncChip() {
  const uint64_t cycles = m_core.cycles();
  const uint64_t delta = cycles - m_syncedCycles;
  if (delta == 0) return;
  m_syncedCycles = cycles;
  const uint32_t hz = m_chip.masterClockHz();
  if (m_runningCount == nullptr || hz != m_runningHz) {
    m_runningCount = &m_stats.runningCycles[hz];
    m_runningHz = hz;
  }
  *m_runningCount += delta;
  m_chip.advanceMasterClock(delta);
}

void Board::checkBus(uint32_t address, unsigned width, bool write) {
  if (!m_chip.busError()) return;
  m_chip.clearBusError();
  if (address >= kRtcBase && address < kRtcBase + kRtcSpan && width == 4 && !m_chip.rtcPowered()) {
    m_core.raiseFault(cpu::FaultKind::UnpoweredAccess, address, width, write,
                      "the RTC's supply (SUPC MR bit 18) is off; switch it on and wait for SUPC SR bit 10 first");
    return;
  }
  m_core.raiseFault(width != 4 ? cpu::FaultKind::WrongWidth : cpu::FaultKind::UndecodedAccess, address, width, write);
}

// The flash cannot keep up with a master clock that needs more wait states
// than FMR sets. Code that runs from flash reads it with every instruction, so
// the check comes with every peripheral access such code makes (the one that
// raised the clock or lowered the wait states first).
void Board::checkFlashTiming() {
  if (!m_chip.flashReadTooFast()) return;
  const uint32_t pc = m_core.pc();
  const bool fromFlash = (pc >> 20) == (chip::kFlashBase >> 20) || (pc < kZeroWindow && !m_ramAtZero);
  if (!fromFlash) return;
  const uint32_t hz = m_chip.masterClockHz();
  m_core.raiseFault(cpu::FaultKind::FlashTiming, pc, 4, false,
                    "flash read at a master clock of " + std::to_string(hz) + " Hz with " +
                        std::to_string(m_chip.flashWaitStates()) + " wait state(s) in FMR; it needs " +
                        std::to_string(chip::flashWaitStatesNeeded(hz)));
}

uint32_t Board::peripheralRead(uint32_t address, unsigned width) {
  syncChip();
  const uint32_t value = m_chip.read(address, width);
  if (m_chip.accessNeedsCheck()) {
    checkBus(address, width, false);
    checkFlashTiming();
  }
  m_core.setCycleLimit(m_core.cycles() + sliceCycles());  // the access may have scheduled something
  return value;
}

void Board::peripheralWrite(uint32_t address, uint32_t value, unsigned width) {
  syncChip();
  if (m_writeFilter && !m_writeFilter(address, value)) return;
  m_chip.write(address, value, width);
  if (m_chip.accessNeedsCheck()) {
    checkBus(address, width, true);
    checkFlashTiming();
  }
  m_core.setCycleLimit(m_core.cycles() + sliceCycles());  // the access may have scheduled something
  if (address == kMcRcr) {
    m_remapPending = true;  // the next instruction must see the new map
    m_core.requestStop();
  } else if (address == kMcFmr) {
    updateFetchCost();
  } else if (address == kWdtCr && (value >> 24) == 0xA5 && (value & 1u)) {
    noteWatchdogRestart();
  }
}

void Board::onCycleLimit() {
  syncChip();
  if (now() >= m_runTarget) {
    m_core.requestStop();
    return;
  }
  m_core.setCycleLimit(m_core.cycles() + sliceCycles());
}

// Up to the chip's next scheduled event or the end of the run, whichever
// comes first, so that no interrupt is seen late.
uint64_t Board::sliceCycles() const { return std::max<uint64_t>(1, m_chip.cyclesUntilEventOrTick(m_runTarget)); }

// ------------------------------------------------------------ ChipListener

void Board::onCoreOff(bool backupMode) {
  m_offIsBackup = backupMode;
  measureStacks();
  closeKeyEpisode();
  m_core.requestStop();
}

void Board::onReset(chip::ResetType type) {
  m_resetPending = true;
  ++m_stats.resets[resetTypeName(static_cast<unsigned>(type))];
  m_core.requestStop();
}

void Board::onIdle() { m_core.requestStop(); }

void Board::onInterruptLines(bool irq, bool fiq) { m_core.setInterruptLines(irq, fiq); }

// ------------------------------------------------------------ running

BoardMode Board::mode() const {
  if (m_faulted) return BoardMode::Faulted;
  if (m_chip.coreOff()) return m_offIsBackup ? BoardMode::Backup : BoardMode::Off;
  if (m_chip.processorIdle()) return BoardMode::Idle;
  return BoardMode::Running;
}

void Board::handleEvents() {
  if (m_resetPending) {
    m_resetPending = false;
    m_core.reset();
    if (m_ramAtZero) mapAddressZero(false);
    m_lastWatchdogRestart = now();
  }
  if (m_remapPending) {
    m_remapPending = false;
    const bool ram = ramAtZero();
    if (ram != m_ramAtZero) mapAddressZero(ram);
  }
}

void Board::step(uint64_t target) {
  handleEvents();
  switch (mode()) {
    case BoardMode::Running: runCore(target); break;
    case BoardMode::Idle: idleStep(target); break;
    case BoardMode::Backup:
    case BoardMode::Off: offStep(target); break;
    case BoardMode::Faulted: return;
  }
  handleEvents();
}

void Board::runCore(uint64_t target) {
  if (m_chip.masterClockHz() == 0) {
    m_chip.advanceSlowClock(1);  // the selected clock is not there yet: the core waits for it
    return;
  }
  m_runTarget = target;
  m_core.setCycleLimit(m_core.cycles() + sliceCycles());
  const cpu::RunEnd end = m_core.run();
  syncChip();
  m_core.setCycleLimit(UINT64_MAX);
  if (end == cpu::RunEnd::Fault) {
    m_faulted = true;
    measureStacks();
  }
}

// The processor clock is stopped, the master clock runs on: straight to the
// next event (the interrupt that wakes the core comes from one).
void Board::idleStep(uint64_t target) {
  const uint32_t hz = m_chip.masterClockHz();
  if (hz == 0) {
    offStep(target);
    return;
  }
  const uint64_t cycles = std::max<uint64_t>(1, m_chip.cyclesUntilEventOrTick(target));
  m_stats.idleCyclesByClock[hz] += cycles;
  m_chip.advanceMasterClock(cycles);
}

void Board::offStep(uint64_t target) {
  const uint64_t ticks = std::max<uint64_t>(1, std::min(target - std::min(target, now()), m_chip.ticksUntilNextEvent()));
  if (m_chip.coreOff()) {
    UnpoweredTicks &seen = m_chip.lcdOn() ? m_stats.asleep : m_stats.switchedOff;
    (m_offIsBackup ? seen.backup : seen.off) += ticks;
  }
  m_chip.advanceSlowClock(ticks);
}

void Board::runFor(uint64_t ticks) {
  const uint64_t start = now(), end = start + ticks;
  while (!m_faulted && !debugStopped() && now() < end) step(end);
  if (m_callObserver) m_callObserver(Call::RunFor, start, ticks);
}

bool Board::runUntilQuiet(uint64_t limit) {
  const uint64_t start = now();
  const bool quiet = runUntilQuietFrom(start, limit);
  if (m_callObserver) m_callObserver(Call::RunUntilQuiet, start, limit);
  return quiet;
}

bool Board::runUntilQuietFrom(uint64_t start, uint64_t limit) {
  const uint64_t end = start + limit;
  for (;;) {
    handleEvents();
    const BoardMode current = mode();
    if (current == BoardMode::Faulted || debugStopped()) return false;
    if (current != BoardMode::Running) return true;
    if (now() >= end) return false;
    step(end);
  }
}

void Board::setKey(int code, bool down) {
  if (down && isBoardKey(code) && !m_episode) {
    m_episode = OpenEpisode{code, m_core.instructions(), m_core.cycles()};
  }
  setBoardKey(m_chip, code, down);
  if (m_callObserver) m_callObserver(Call::SetKey, now(), static_cast<uint64_t>(code) | (down ? 0x100U : 0U));
}

// ------------------------------------------------------------ bookkeeping

void Board::noteWatchdogRestart() {
  const uint64_t at = now();
  if (m_lastWatchdogRestart) {
    const uint64_t gap = at - *m_lastWatchdogRestart;
    m_stats.longestWatchdogGapTicks = std::max(m_stats.longestWatchdogGapTicks.value_or(0), gap);
  }
  m_lastWatchdogRestart = at;
}

void Board::closeKeyEpisode() {
  if (!m_episode) return;
  m_stats.keys.push_back(KeyEpisode{m_episode->code, m_core.instructions() - m_episode->instructions,
                                    m_core.cycles() - m_episode->cycles});
  m_episode.reset();
}

// A reset that loses SRAM1 fills it with kLostMemoryByte, and the start-up
// code leaves the stacks alone: the lowest changed byte is the deepest use.
void Board::measureStacks() {
  struct Stack {
    const char *name, *start, *end;
  };
  static const Stack kStacks[] = {{"IRQ stack", "__irq_stack_start", "__irq_stack_end"},
                                  {"supervisor stack (CSTACK)", "__cstack_start", "__cstack_end"}};
  if (m_stats.stacks.empty()) {
    for (const Stack &s : kStacks) {
      const auto start = m_image.symbol(s.start), end = m_image.symbol(s.end);
      if (!start || !end || *start < chip::kSramBase || *end > chip::kSramBase + chip::kSramSize || *end <= *start) {
        continue;
      }
      m_stats.stacks.push_back(StackUse{s.name, *end - *start, 0});
    }
  }
  for (size_t i = 0, found = 0; i < std::size(kStacks) && found < m_stats.stacks.size(); ++i) {
    const auto start = m_image.symbol(kStacks[i].start), end = m_image.symbol(kStacks[i].end);
    if (!start || !end || m_stats.stacks[found].name != kStacks[i].name) continue;
    const uint8_t *bytes = m_chip.sram() + (*start - chip::kSramBase);
    uint32_t used = *end - *start;
    for (uint32_t at = 0; at < *end - *start && bytes[at] == kUntouchedStackByte; ++at) --used;
    m_stats.stacks[found].highWater = std::max(m_stats.stacks[found].highWater, used);
    ++found;
  }
}

PowerStats Board::powerStats() const {
  PowerStats stats = m_stats;
  const_cast<Board *>(this)->measureStacks();
  stats.stacks = m_stats.stacks;
  stats.instructions = m_core.instructions();
  stats.cycles = m_core.cycles();
  stats.virtualSeconds = static_cast<double>(now()) / chip::kSlowClockHz;
  return stats;
}

// ------------------------------------------------------------ snapshots

namespace {

constexpr uint32_t kStateMark = 0x54425331;  // "TBS1": the board's part starts here

}  // namespace

std::vector<uint8_t> Board::saveState() const {
  std::vector<uint8_t> bytes;
  chip::StateWriter out(bytes);
  saveState(out);
  return bytes;
}

bool Board::restoreState(const std::vector<uint8_t> &bytes, std::string *error) {
  chip::StateReader in(bytes.data(), bytes.size());
  if (!restoreState(in, error)) return false;
  if (in.left() != 0) {
    *error = std::to_string(in.left()) + " bytes more than a board's state";
    return false;
  }
  return true;
}

void Board::saveState(chip::StateWriter &out) const {
  const uint32_t mark = kStateMark;
  uint64_t hash = m_imageHash;
  uint32_t cyclesPerInstruction = m_config.cyclesPerInstruction;
  out(mark, hash, cyclesPerInstruction);
  cpu::CoreState core = m_core.state();
  out(core);
  m_chip.saveState(out);
  bool ramAtZero = m_ramAtZero, faulted = m_faulted, resetPending = m_resetPending, remapPending = m_remapPending;
  // m_runTarget is left out: each run sets it before it is used.
  uint64_t syncedCycles = m_syncedCycles;
  bool offIsBackup = m_offIsBackup;
  uint32_t flashWaits = m_flashWaits;
  PowerStats stats = m_stats;
  std::optional<uint64_t> lastRestart = m_lastWatchdogRestart;
  std::optional<OpenEpisode> episode = m_episode;
  out(ramAtZero, faulted, resetPending, remapPending, syncedCycles, offIsBackup, flashWaits, stats,
      lastRestart, episode);
}

bool Board::restoreState(chip::StateReader &in, std::string *error) {
  uint32_t mark = 0, cyclesPerInstruction = 0;
  uint64_t hash = 0;
  in(mark, hash, cyclesPerInstruction);
  if (!in.ok() || mark != kStateMark) {
    *error = "not a board's state";
    return false;
  }
  if (hash != m_imageHash) {
    *error = "taken with another firmware image";
    return false;
  }
  if (cyclesPerInstruction != m_config.cyclesPerInstruction) {
    *error = "taken with " + std::to_string(cyclesPerInstruction) + " cycles per instruction, this board has " +
             std::to_string(m_config.cyclesPerInstruction);
    return false;
  }
  cpu::CoreState core;
  in(core);
  const bool chipRead = in.ok() && m_chip.restoreState(in);
  bool ramAtZero = false;
  in(ramAtZero, m_faulted, m_resetPending, m_remapPending, m_syncedCycles, m_offIsBackup, m_flashWaits,
     m_stats, m_lastWatchdogRestart, m_episode);
  m_runningCount = nullptr;  // m_stats has new entries
  if (!chipRead || !in.ok()) {
    *error = "the board's state is cut short or does not read back";
    return false;
  }
  // The chip is not asked (a read would be an access the board did not make).
  mapAddressZero(ramAtZero, false);
  m_core.restoreState(core);
  return true;
}

std::string Board::faultReport() const {
  const cpu::CoreFault &f = m_core.fault();
  std::ostringstream out;
  auto where = [this](uint32_t address) {
    const std::string name = m_image.describe(address);
    return hex(address) + (name.empty() ? "" : " <" + name + ">");
  };
  const cpu::CoreRegisters regs = m_core.registers();
  out << "fault: " << cpu::faultName(f.kind) << "\n";
  out << "  at " << where(f.pc) << " in " << cpu::modeName(regs.cpsr) << " mode, "
      << ((regs.cpsr & cpu::kCpsrT) ? "Thumb" : "ARM") << " state, after " << m_core.instructions()
      << " instructions, at " << static_cast<double>(now()) / chip::kSlowClockHz << " s of virtual time\n";
  if (f.width != 0 || f.kind == cpu::FaultKind::DataAbort || f.kind == cpu::FaultKind::FlashWrite) {
    out << "  access: " << (f.write ? "write" : "read") << " of " << f.width << " byte(s) at " << hex(f.address) << "\n";
  }
  if (!f.detail.empty()) out << (f.kind == cpu::FaultKind::Emulator ? "  emulator: " : "  why: ") << f.detail << "\n";
  out << "  registers:";
  for (size_t i = 0; i < 16; ++i) {
    static const char *const names[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8",
                                        "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
    out << (i % 4 == 0 ? "\n   " : "") << " " << names[i] << "=" << hex(regs.r[i]);
  }
  out << "\n    cpsr=" << hex(regs.cpsr) << " spsr=" << hex(regs.spsr) << "\n";
  out << "  last branch targets, oldest first:\n";
  for (uint32_t target : m_core.lastBranchTargets()) out << "    " << where(target) << "\n";
  return out.str();
}

}  // namespace board
