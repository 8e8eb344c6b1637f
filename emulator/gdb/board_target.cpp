#include "board_target.h"

#include <algorithm>
#include <sstream>

#include "key_matrix.h"
#include "power_stats.h"

namespace gdb {

namespace {

constexpr std::uint32_t kPeripheralBase = 0xFFFA0000;
// A run looks at the debugger and the key taps this often in virtual time.
constexpr std::uint64_t kSliceTicks = chip::kSlowClockHz / 100;
constexpr std::uint64_t kNsPerSecond = 1000000000;

bool isPeripheral(std::uint32_t address) { return address >= kPeripheralBase; }

Fault faultOf(cpu::FaultKind kind) {
  switch (kind) {
    case cpu::FaultKind::UndecodedAccess:
    case cpu::FaultKind::WrongWidth: return Fault::BusError;
    case cpu::FaultKind::UndefinedInstruction: return Fault::UndefinedInstruction;
    case cpu::FaultKind::SoftwareInterrupt: return Fault::SoftwareInterrupt;
    default: return Fault::Abort;
  }
}

}  // namespace

BoardTarget::BoardTarget(board::Board &board, board::KeyTiming timing, std::function<void()> afterSlice)
    : m_board(board), m_taps(timing), m_afterSlice(std::move(afterSlice)) {}

std::uint32_t BoardTarget::readRegister(unsigned index) {
  const cpu::CoreRegisters regs = m_board.core().registers();
  return index < 16 ? regs.r[index] : regs.cpsr;
}

void BoardTarget::writeRegister(unsigned index, std::uint32_t value) { m_board.core().setRegister(index, value); }

bool BoardTarget::readPeripheralWord(std::uint32_t word, std::uint32_t *value) {
  chip::Chip &chip = m_board.chip();
  if (chip.coreOff()) return false;
  const bool earlier = chip.busError();
  *value = chip.read(word, 4);
  const bool undecoded = chip.busError() && !earlier;
  if (undecoded) chip.clearBusError();  // the debugger's miss is not the core's fault
  return !undecoded;
}

std::vector<std::uint8_t> BoardTarget::readMemory(std::uint32_t address, std::uint32_t length) {
  std::vector<std::uint8_t> out;
  out.reserve(length);
  while (out.size() < length) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(out.size());
    if (!isPeripheral(at)) {
      std::uint8_t byte = 0;
      if (!m_board.core().readMemory(at, &byte, 1)) break;
      out.push_back(byte);
      continue;
    }
    const std::uint32_t word = at & ~3U;
    std::uint32_t value = 0;
    if (!readPeripheralWord(word, &value)) break;
    for (std::uint32_t b = at - word; b < 4 && out.size() < length; ++b) {
      out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
    }
  }
  return out;
}

bool BoardTarget::writeMemory(std::uint32_t address, const std::vector<std::uint8_t> &bytes) {
  if (!isPeripheral(address)) {
    if (isPeripheral(address + static_cast<std::uint32_t>(bytes.size()) - 1)) return false;
    if (!m_board.core().writeMemory(address, bytes.data(), bytes.size())) return false;
    // The chip model keeps a copy of the flash of its own.
    const std::uint64_t end = std::uint64_t{address} + bytes.size();
    if (address >= chip::kFlashBase && end <= std::uint64_t{chip::kFlashBase} + chip::kFlashSize) {
      m_board.chip().loadFlash(address - chip::kFlashBase, bytes.data(), bytes.size());
    }
    return true;
  }
  chip::Chip &chip = m_board.chip();
  if ((address & 3U) != 0 || bytes.size() % 4 != 0 || chip.coreOff()) return false;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t value = static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                                static_cast<std::uint32_t>(bytes[i + 2]) << 16 |
                                static_cast<std::uint32_t>(bytes[i + 3]) << 24;
    const bool earlier = chip.busError();
    chip.write(address + static_cast<std::uint32_t>(i), value, 4);
    if (chip.busError() && !earlier) {
      chip.clearBusError();
      return false;
    }
  }
  return true;
}

bool BoardTarget::insertBreakpoint(std::uint32_t address) {
  m_board.core().setBreakpoint(address, true);
  return true;
}

bool BoardTarget::removeBreakpoint(std::uint32_t address) {
  m_board.core().setBreakpoint(address, false);
  return true;
}

bool BoardTarget::insertWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  const auto entry = std::make_tuple(kind, address, length);
  if (std::find(m_watches.begin(), m_watches.end(), entry) != m_watches.end()) return true;
  if (isPeripheral(address) || !m_board.core().addWatch(address, length, kind != WatchKind::Write, kind != WatchKind::Read)) {
    return false;
  }
  m_watches.push_back(entry);
  return true;
}

bool BoardTarget::removeWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  const auto entry = std::find(m_watches.begin(), m_watches.end(), std::make_tuple(kind, address, length));
  if (entry == m_watches.end()) return true;
  m_board.core().removeWatch(address, length, kind != WatchKind::Write, kind != WatchKind::Read);
  m_watches.erase(entry);
  return true;
}

StopEvent BoardTarget::run(RunMode mode, const StopRequested &stopRequested) {
  cpu::Arm7Core &core = m_board.core();
  if (m_board.faulted()) return faultStop();
  core.clearDebugStop();
  core.resumeFrom(core.registers().r[15]);
  core.setSingleStep(mode != RunMode::Continue, mode == RunMode::StepOverInterrupts);
  StopEvent stop;
  for (;;) {
    m_taps.apply(m_board);
    std::uint64_t slice = kSliceTicks;
    if (const auto change = m_taps.nextChange()) slice = std::clamp<std::uint64_t>(*change - m_board.now(), 1, slice);
    m_board.runFor(slice);
    if (m_afterSlice) m_afterSlice();
    if (m_board.faulted()) {
      stop = faultStop();
      break;
    }
    if (m_board.debugStopped()) {
      stop = debugStopEvent();
      break;
    }
    if (stopRequested()) {
      stop = StopEvent{StopCause::Interrupt, {}, 0, {}, {}};
      break;
    }
  }
  core.setSingleStep(false);
  return stop;
}

StopEvent BoardTarget::faultStop() const {
  return StopEvent{StopCause::Fault, {}, 0, faultOf(m_board.fault().kind), m_board.faultReport()};
}

// Which of the debugger's watchpoints fired: the one of the access's own
// kind if there is one on that byte, else one that watches both.
StopEvent BoardTarget::debugStopEvent() const {
  const cpu::DebugStop &hit = m_board.core().debugStop();
  switch (hit.kind) {
    case cpu::DebugStop::Breakpoint: return StopEvent{StopCause::Breakpoint, {}, 0, {}, {}};
    case cpu::DebugStop::Watch: {
      const WatchKind own = hit.write ? WatchKind::Write : WatchKind::Read;
      WatchKind kind = WatchKind::Access;
      for (const auto &[k, address, length] : m_watches) {
        if (k == own && hit.address - address < length) kind = own;
      }
      return StopEvent{StopCause::Watchpoint, kind, hit.address, {}, {}};
    }
    default: return StopEvent{StopCause::Step, {}, 0, {}, {}};
  }
}

void BoardTarget::reset(ResetKind kind) {
  m_taps.clear(m_board);
  m_board.core().clearDebugStop();
  if (kind == ResetKind::PowerUp) {
    m_board.powerUp();
  } else {
    m_board.reset(chip::ResetType::WakeUp);
  }
}

bool BoardTarget::tapKey(unsigned code) {
  if (!board::isBoardKey(static_cast<int>(code))) return false;
  m_taps.add(static_cast<int>(code));
  m_taps.apply(m_board);
  return true;
}

bool BoardTarget::displayOn() const { return m_board.chip().lcdOn(); }

LcdImage BoardTarget::displayMemory() const {
  LcdImage rows{};
  board::BoardLcdRows(m_board.chip(), rows.data());
  return rows;
}

std::string BoardTarget::powerReport() const {
  std::ostringstream out;
  board::printPowerReport(m_board.powerStats(), out);
  return out.str();
}

std::uint64_t BoardTarget::virtualTimeNs() const {
  const std::uint64_t ticks = m_board.now();
  return ticks / chip::kSlowClockHz * kNsPerSecond + ticks % chip::kSlowClockHz * kNsPerSecond / chip::kSlowClockHz;
}

}  // namespace gdb
